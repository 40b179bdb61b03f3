// The texts of the built-in shortcodes and templates.
//
// The HTML escaper drops HTML comments from template text, so the comments
// these templates emit are written as trusted HTML values; so are the dates
// of the XML outputs, whose "+" the escaper would otherwise write as "&#43;".
#include "tpl/builtins.h"

#include "tpl/tpl.h"

namespace vorn::tpl {

namespace {

// ---- Shortcodes -------------------------------------------------------------------------------

constexpr std::string_view kRef = R"TPL({{ .Get 0 | ref .Page }})TPL";

// The piped parameter becomes the last argument, so this runs relref with .Page first and the
// first positional parameter second. Changing the order in the pipeline changes which argument is
// the page.
constexpr std::string_view kRelRef = R"TPL({{ .Get 0 | relref .Page }})TPL";

// With exactly two parameters the second one becomes the third argument of highlight. Any other
// count passes an empty string there, so highlight gets three arguments either way: a lone "go"
// gives highlight .Inner "go" "".
constexpr std::string_view kHighlight =
    R"TPL({{ if eq (len .Params) 2 }}{{ highlight .Inner (.Get 0) (.Get 1) }}{{ else }}{{ highlight .Inner (.Get 0) "" }}{{ end }})TPL";

// Holds no template action, so the output is this text whatever parameters the shortcode is given.
constexpr std::string_view kTest = "This is a simple Test";

// Parameters are read by name, and parts without a value are mostly left out. The alt text falls
// back to the caption. The opening and closing link tags sit in separate blocks, so both must test
// the same parameter or the markup becomes unbalanced; the same holds for attrlink. A space is
// written between caption and attr when both are set, so "A" and "B" give "A B". The dashes in the
// actions trim the line breaks between the blocks.
constexpr std::string_view kFigure = R"TPL({{ "<!-- image -->" | safeHTML }}
<figure{{ with .Get "class" }} class="{{ . }}"{{ end }}>
{{- with .Get "link" }}<a href="{{ . }}">{{ end }}
<img src="{{ .Get "src" }}"{{ if or (.Get "alt") (.Get "caption") }} alt="{{ with .Get "alt" }}{{ . }}{{ else }}{{ .Get "caption" }}{{ end }}"{{ end }}{{ with .Get "width" }} width="{{ . }}"{{ end }} />
{{- if .Get "link" }}</a>{{ end }}
{{- if or (.Get "title") (.Get "caption") (.Get "attr") }}
<figcaption>
{{- if isset .Params "title" }}<h4>{{ .Get "title" }}</h4>{{ end }}
{{- if or (.Get "caption") (.Get "attr") }}<p>{{ .Get "caption" }}
{{- if and (.Get "caption") (.Get "attr") }} {{ end }}
{{- with .Get "attrlink" }}<a href="{{ . }}">{{ end }}{{ .Get "attr" }}{{ if .Get "attrlink" }}</a>{{ end }}</p>{{ end -}}
</figcaption>
{{- end }}
</figure>
{{ "<!-- image -->" | safeHTML }})TPL";

// Takes the first positional parameter as the data-id; the ratio is fixed in the text and can't be
// set from the shortcode.
constexpr std::string_view kSpeakerdeck =
    R"TPL(<script async class="speakerdeck-embed" data-id="{{ index .Params 0 }}" data-ratio="1.33333333333333" src="//speakerdeck.com/assets/embed.js"></script>)TPL";

// Named parameters use "id" and "class", positional ones the same two in that order. A class
// replaces the inline styles of both the div and the iframe, so the site's style sheet must then
// size the player. Without one, the div has no height of its own and gets it from padding, which
// CSS measures against the width: at 640px wide, 56.25% gives 360px, plus 30px at the top. The
// iframe is then stretched over that box.
constexpr std::string_view kYoutube =
    R"TPL({{ if .IsNamedParams }}<div{{ with .Get "class" }} class="{{ . }}"{{ else }} style="position: relative; padding-bottom: 56.25%; padding-top: 30px; height: 0; overflow: hidden;"{{ end }}>
<iframe src="//www.youtube.com/embed/{{ .Get "id" }}"{{ if not (.Get "class") }} style="position: absolute; top: 0; left: 0; width: 100%; height: 100%;"{{ end }} allowfullscreen frameborder="0"></iframe>
</div>{{ else }}<div{{ if eq (len .Params) 2 }} class="{{ .Get 1 }}"{{ else }} style="position: relative; padding-bottom: 56.25%; padding-top: 30px; height: 0; overflow: hidden;"{{ end }}>
<iframe src="//www.youtube.com/embed/{{ .Get 0 }}"{{ if eq (len .Params) 1 }} style="position: absolute; top: 0; left: 0; width: 100%; height: 100%;"{{ end }} allowfullscreen frameborder="0"></iframe>
</div>{{ end }})TPL";

// Follows the same branches as kYoutube, with another player address and the prefixed fullscreen
// attributes. A change to the class or style handling of one usually belongs in the other, and
// within each text in both the named and the positional branch.
constexpr std::string_view kVimeo =
    R"TPL({{ if .IsNamedParams }}<div{{ with .Get "class" }} class="{{ . }}"{{ else }} style="position: relative; padding-bottom: 56.25%; padding-top: 30px; height: 0; overflow: hidden;"{{ end }}>
<iframe src="//player.vimeo.com/video/{{ .Get "id" }}"{{ if not (.Get "class") }} style="position: absolute; top: 0; left: 0; width: 100%; height: 100%;"{{ end }} webkitallowfullscreen mozallowfullscreen allowfullscreen></iframe>
</div>{{ else }}<div{{ if eq (len .Params) 2 }} class="{{ .Get 1 }}"{{ else }} style="position: relative; padding-bottom: 56.25%; padding-top: 30px; height: 0; overflow: hidden;"{{ end }}>
<iframe src="//player.vimeo.com/video/{{ .Get 0 }}"{{ if eq (len .Params) 1 }} style="position: absolute; top: 0; left: 0; width: 100%; height: 100%;"{{ end }} webkitallowfullscreen mozallowfullscreen allowfullscreen></iframe>
</div>{{ end }})TPL";

// The two positional parameters become the two path segments of the script address, so their order
// matters.
constexpr std::string_view kGist =
    R"TPL(<script src="//gist.github.com/{{ index .Params 0 }}/{{ index .Params 1 }}.js"></script>)TPL";

// Fetches JSON while the page is rendered and inserts the html field of the reply. The parentheses
// are needed to read a field from the result of getJSON. The parameter goes through urlquery
// because it lands in a query string, and safeHTML keeps the markup from being escaped into
// visible tags.
constexpr std::string_view kTweet =
    R"TPL({{ (getJSON "https://api.twitter.com/1/statuses/oembed.json?id=" (index .Params 0 | urlquery)).html | safeHTML }})TPL";

// ---- Templates --------------------------------------------------------------------------------

constexpr std::string_view kRSS = R"TPL(<rss version="2.0" xmlns:atom="http://www.w3.org/2005/Atom">
  <channel>
    <title>{{ if .Title }}{{ .Title }} on {{ end }}{{ .Site.Title }}</title>
    <link>{{ .Permalink }}</link>
    <description>Recent content {{ if .Title }}in {{ .Title }} {{ end }}on {{ .Site.Title }}</description>
    <generator>Vorn -- vorn.dev</generator>
    {{- with .Site.LanguageCode }}
    <language>{{ . }}</language>{{ end }}
    {{- with .Site.Author.email }}
    <managingEditor>{{ . }}{{ with $.Site.Author.name }} ({{ . }}){{ end }}</managingEditor>
    <webMaster>{{ . }}{{ with $.Site.Author.name }} ({{ . }}){{ end }}</webMaster>{{ end }}
    {{- with .Site.Copyright }}
    <copyright>{{ . }}</copyright>{{ end }}
    {{- if not .Date.IsZero }}
    <lastBuildDate>{{ .Date.Format "Mon, 02 Jan 2006 15:04:05 -0700" | safeHTML }}</lastBuildDate>{{ end }}
    <atom:link href="{{ .URL }}" rel="self" type="application/rss+xml" />
    {{- range first 15 .Data.Pages }}
    <item>
      <title>{{ .Title }}</title>
      <link>{{ .Permalink }}</link>
      <pubDate>{{ .Date.Format "Mon, 02 Jan 2006 15:04:05 -0700" | safeHTML }}</pubDate>
      {{- with $.Site.Author.email }}
      <author>{{ . }}{{ with $.Site.Author.name }} ({{ . }}){{ end }}</author>{{ end }}
      <guid>{{ .Permalink }}</guid>
      <description>{{ .Content | html }}</description>
    </item>
    {{- end }}
  </channel>
</rss>)TPL";

// Optional elements are left out when they have nothing to say: lastmod for a zero date,
// changefreq when empty, priority when negative. A priority of 0 is still written, because the
// test is "at least 0.0" and not a plain truth test. The date string is a layout written with Go's
// reference time, so its digits are field markers and must not be changed to another date.
constexpr std::string_view kSitemap =
    R"TPL(<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  {{- range .Data.Pages }}
  <url>
    <loc>{{ .Permalink }}</loc>
    {{- if not .Lastmod.IsZero }}
    <lastmod>{{ .Lastmod.Format "2006-01-02T15:04:05-07:00" | safeHTML }}</lastmod>{{ end }}
    {{- with .Sitemap.ChangeFreq }}
    <changefreq>{{ . }}</changefreq>{{ end }}
    {{- if ge .Sitemap.Priority 0.0 }}
    <priority>{{ .Sitemap.Priority }}</priority>{{ end }}
  </url>
  {{- end }}
</urlset>)TPL";

// The list appears when there is more than one page. The pager is kept in $pag because with and
// range rebind the dot: inside the range, .PageNumber belongs to the link being written and
// $pag.PageNumber to the current page, and their match marks the active entry. Prev.URL and
// Next.URL are read after HasPrev and HasNext have been tested; at either end the item stays, with
// the class "disabled" and an empty href.
constexpr std::string_view kPagination = R"TPL({{ $pag := .Paginator }}
{{- if gt $pag.TotalPages 1 }}
<ul class="pagination">
  {{- with $pag.First }}
  <li><a href="{{ .URL }}" aria-label="First"><span aria-hidden="true">&laquo;&laquo;</span></a></li>
  {{- end }}
  <li{{ if not $pag.HasPrev }} class="disabled"{{ end }}><a href="{{ if $pag.HasPrev }}{{ $pag.Prev.URL }}{{ end }}" aria-label="Previous"><span aria-hidden="true">&laquo;</span></a></li>
  {{- range $pag.Pagers }}
  <li{{ if eq .PageNumber $pag.PageNumber }} class="active"{{ end }}><a href="{{ .URL }}">{{ .PageNumber }}</a></li>
  {{- end }}
  <li{{ if not $pag.HasNext }} class="disabled"{{ end }}><a href="{{ if $pag.HasNext }}{{ $pag.Next.URL }}{{ end }}" aria-label="Next"><span aria-hidden="true">&raquo;</span></a></li>
  {{- with $pag.Last }}
  <li><a href="{{ .URL }}" aria-label="Last"><span aria-hidden="true">&raquo;&raquo;</span></a></li>
  {{- end }}
</ul>
{{- end }})TPL";

// Writes nothing unless the site sets DisqusShortname. Inside the with block the dot is that short
// name, so the page has to be reached through $. Identifier, title and url each take the page's
// own parameter first and fall back to the permalink or the title.
constexpr std::string_view kDisqus =
    R"TPL({{ with .Site.DisqusShortname }}<div id="disqus_thread"></div>
<script type="text/javascript">
  var disqus_shortname = '{{ . }}';
  var disqus_identifier = '{{ with $.GetParam "disqus_identifier" }}{{ . }}{{ else }}{{ $.Permalink }}{{ end }}';
  var disqus_title = '{{ with $.GetParam "disqus_title" }}{{ . }}{{ else }}{{ $.Title }}{{ end }}';
  var disqus_url = '{{ with $.GetParam "disqus_url" }}{{ . | html }}{{ else }}{{ $.Permalink }}{{ end }}';
  (function() {
    var dsq = document.createElement('script'); dsq.type = 'text/javascript'; dsq.async = true;
    dsq.src = '//' + disqus_shortname + '.disqus.com/embed.js';
    (document.getElementsByTagName('head')[0] || document.getElementsByTagName('body')[0]).appendChild(dsq);
  })();
</script>
<noscript>Please enable JavaScript to view the <a href="https://disqus.com/?ref_noscript">comments powered by Disqus.</a></noscript>
<a href="https://disqus.com" class="dsq-brlink">comments powered by <span class="logo-disqus">Disqus</span></a>{{ end }})TPL";

// og:description, twitter:description and the schema description share one choice.
#define VORN_DESCRIPTION                                                                     \
  "{{ with .Description }}{{ . }}{{ else }}{{ if .IsPage }}{{ .Summary }}{{ else }}{{ with " \
  ".Site.Params.description }}{{ . }}{{ end }}{{ end }}{{ end }}"

// The description macro is spliced in by joining adjacent string literals, which is why it is a
// macro and not a string_view constant. It picks the page's description, then the summary for a
// page, or the site's description parameter for other kinds. $permalink is saved before the series
// loops rebind the dot, so that a page can leave itself out of its related links. The limit of 6
// applies before that test: a page among the first six of its series gets at most five links.
constexpr std::string_view kOpenGraph = R"TPL(<meta property="og:title" content="{{ .Title }}" />
<meta property="og:description" content=")TPL" VORN_DESCRIPTION R"TPL(" />
<meta property="og:type" content="{{ if .IsPage }}article{{ else }}website{{ end }}" />
<meta property="og:url" content="{{ .Permalink }}" />
{{- with .Params.images }}{{ range first 6 . }}
<meta property="og:image" content="{{ . | absURL }}" />
{{- end }}{{ end }}
{{- if not .Date.IsZero }}
<meta property="og:updated_time" content="{{ .Date.Format "2006-01-02T15:04:05-07:00" }}" />
{{- end }}
{{- with .Params.audio }}
<meta property="og:audio" content="{{ . }}" />{{ end }}
{{- with .Params.locale }}
<meta property="og:locale" content="{{ . }}" />{{ end }}
{{- with .Site.Params.title }}
<meta property="og:site_name" content="{{ . }}" />{{ end }}
{{- with .Params.videos }}{{ range . }}
<meta property="og:video" content="{{ . | absURL }}" />
{{- end }}{{ end }}
{{ "<!-- If it is part of a series, include a link to related articles -->" | safeHTML }}
{{- $permalink := .Permalink }}
{{- with .Params.series }}{{ range $name := . }}
{{- with index $.Site.Taxonomies.series $name }}{{ range first 6 .Pages }}
{{- if ne .Permalink $permalink }}
<meta property="og:see_also" content="{{ .Permalink }}" />
{{- end }}{{ end }}{{ end }}{{ end }}{{ end }}
{{- if .IsPage }}
{{- range .Site.Authors }}{{ with .Social.facebook }}
<meta property="article:author" content="https://www.facebook.com/{{ . }}" />
{{- end }}{{ end }}
{{- with .Site.Social.facebook }}
<meta property="article:publisher" content="https://www.facebook.com/{{ . }}" />
{{- end }}
<meta property="article:published_time" content="{{ .PublishDate }}" />
<meta property="article:modified_time" content="{{ .Date }}" />
<meta property="article:section" content="{{ .Section }}" />
{{- with .Params.tags }}{{ range first 6 . }}
<meta property="article:tag" content="{{ . }}" />
{{- end }}{{ end }}
{{- end }}
{{ "<!-- Facebook Page Admin ID for Domain Insights -->" | safeHTML }}
{{- with .Site.Social.facebook_admin }}
<meta property="fb:admins" content="{{ . }}" />
{{- end }})TPL";

// Everything sits inside the IsPage test, so list pages get no card. With images set, the card is
// the large one and shows the first image as an absolute address; otherwise it is the plain
// summary. The handles are written with "@" in front, so the site settings should hold them
// without it.
constexpr std::string_view kTwitterCards = R"TPL({{ if .IsPage }}
{{- with .Params.images }}
{{ "<!-- Twitter summary card with large image must be at least 280x150px -->" | safeHTML }}
<meta name="twitter:card" content="summary_large_image" />
<meta name="twitter:image:src" content="{{ index . 0 | absURL }}" />
{{- else }}
<meta name="twitter:card" content="summary" />
{{- end }}
{{ "<!-- Twitter Card data -->" | safeHTML }}
<meta name="twitter:title" content="{{ .Title }}" />
<meta name="twitter:description" content=")TPL" VORN_DESCRIPTION R"TPL(" />
{{- with .Site.Social.twitter }}
<meta name="twitter:site" content="@{{ . }}" />
{{- end }}
{{- with .Site.Social.twitter_domain }}
<meta name="twitter:domain" content="{{ . }}" />
{{- end }}
{{- range .Site.Authors }}{{ with .Social.twitter }}
<meta name="twitter:creator" content="@{{ . }}" />
{{- end }}{{ end }}
{{- end }})TPL";

// Joins at most ten keywords with commas. The comma comes before each keyword except the first,
// whose index 0 counts as false: "a" and "b" give "a,b".
constexpr std::string_view kGoogleNews = R"TPL({{ if .IsPage }}{{ with .Params.news_keywords }}
<meta name="news_keywords" content="{{ range $i, $kw := first 10 . }}{{ if $i }},{{ end }}{{ $kw }}{{ end }}" />
{{- end }}{{ end }})TPL";

// Name and description are written for every kind of page, while dates, word count, images and
// keywords are for single pages. Zero dates are skipped. The keywords come from the terms of all
// the site's taxonomies, not just those of this page, through one loop over the taxonomies and one
// over their terms.
constexpr std::string_view kSchema =
    R"TPL({{ with .Site.Social.GooglePlus }}<link rel="publisher" href="{{ . }}" />
{{ end -}}
<meta itemprop="name" content="{{ .Title }}">
<meta itemprop="description" content=")TPL" VORN_DESCRIPTION R"TPL(">
{{- if .IsPage }}
{{- if not .PublishDate.IsZero }}
<meta itemprop="datePublished" content="{{ .PublishDate.Format "2006-01-02T15:04:05-07:00" }}" />
{{- end }}
{{- if not .Date.IsZero }}
<meta itemprop="dateModified" content="{{ .Date.Format "2006-01-02T15:04:05-07:00" }}" />
{{- end }}
<meta itemprop="wordCount" content="{{ .WordCount }}">
{{- with .Params.images }}{{ range first 6 . }}
<meta itemprop="image" content="{{ . | absURL }}">
{{- end }}{{ end }}
{{ "<!-- Output all taxonomies as schema.org keywords -->" | safeHTML }}
<meta itemprop="keywords" content="{{ range $plural, $terms := .Site.Taxonomies }}{{ range $term, $weighted := $terms }}{{ $term }},{{ end }}{{ end }}" />
{{- end }})TPL";

#undef VORN_DESCRIPTION

// The whole script is left out when the site has no GoogleAnalytics value; otherwise the dot is
// that value and goes into the create call. The stub queues calls to ga until analytics.js has
// loaded, so the two calls below can follow at once. create must stay before send, which needs the
// tracker it makes.
constexpr std::string_view kGoogleAnalytics = R"TPL({{ with .Site.GoogleAnalytics }}<script>
(function(i,s,o,g,r,a,m){i['GoogleAnalyticsObject']=r;i[r]=i[r]||function(){
(i[r].q=i[r].q||[]).push(arguments)},i[r].l=1*new Date();a=s.createElement(o),
m=s.getElementsByTagName(o)[0];a.async=1;a.src=g;m.parentNode.insertBefore(a,m)
})(window,document,'script','//www.google-analytics.com/analytics.js','ga');

ga('create', '{{ . }}', 'auto');
ga('send', 'pageview');
</script>{{ end }})TPL";

}  // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. A new shortcode text takes effect once it has a row here. EmbedShortcodes reads the
// name and the text of a row, not its prefix.
const std::vector<Builtin>& builtinShortcodes() {
  static const std::vector<Builtin> list = {
      {"", "ref.html", kRef},
      {"", "relref.html", kRelRef},
      {"", "highlight.html", kHighlight},
      {"", "test.html", kTest},
      {"", "figure.html", kFigure},
      {"", "speakerdeck.html", kSpeakerdeck},
      {"", "youtube.html", kYoutube},
      {"", "vimeo.html", kVimeo},
      {"", "gist.html", kGist},
      {"", "tweet.html", kTweet},
  };
  return list;
}

// Works like builtinShortcodes, but here the prefix is passed on when the templates are added: the
// two XML outputs go under "_default", the HTML pieces under an empty prefix.
const std::vector<Builtin>& builtinTemplates() {
  static const std::vector<Builtin> list = {
      {"_default", "rss.xml", kRSS},
      {"_default", "sitemap.xml", kSitemap},
      {"", "pagination.html", kPagination},
      {"", "disqus.html", kDisqus},
      {"", "opengraph.html", kOpenGraph},
      {"", "twitter_cards.html", kTwitterCards},
      {"", "google_news.html", kGoogleNews},
      {"", "schema.html", kSchema},
      {"", "google_analytics.html", kGoogleAnalytics},
  };
  return list;
}

// Registers the shortcodes with t in list order. The result of each call is dropped, so the loop
// goes on to the next text whatever the call returns.
void EmbedShortcodes(Template& t) {
  for (const auto& b : builtinShortcodes()) (void)t.AddInternalShortcode(b.name, b.text);
}

// The counterpart for templates, which also hands over the prefix. It is separate from
// EmbedShortcodes, so a caller that wants both sets must call both.
void EmbedTemplates(Template& t) {
  for (const auto& b : builtinTemplates()) (void)t.AddInternalTemplate(b.prefix, b.name, b.text);
}

}  // namespace vorn::tpl
