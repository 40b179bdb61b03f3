// What the template functions and built-in templates expect of the site
// model's objects.
//
// Templates reach pages, list nodes, pagers, the site information and
// shortcode data only by name, through the value model: the site model
// registers its types with value::RecordBuilder, and the engine and the
// functions find fields and methods there. Nothing here is a C++ interface
// the site model must derive from; this header only names the members that
// code in this module looks up itself, so the two sides agree on spelling.
//
// Read by the built-in templates (see builtins.h), by name:
//   page / node   Title, Permalink, URL (node), Date, Lastmod, PublishDate
//                 (page), Description, Summary and Content (page, trusted
//                 HTML), Section (page), IsPage, GetParam (page, one key),
//                 Params, WordCount (page), Sitemap.ChangeFreq,
//                 Sitemap.Priority, Data.Pages (node), Paginator, Site
//   pager         TotalPages, PageNumber, URL, HasPrev, Prev, HasNext, Next,
//                 First, Last, Pagers
//   site info     Title, LanguageCode, Copyright, DisqusShortname,
//                 GoogleAnalytics, Author (map: email, name), Params (map:
//                 description, title), Social (map: twitter, twitter_domain,
//                 facebook, facebook_admin, GooglePlus), Taxonomies (map of
//                 maps of weighted pages), Authors (map of records with a
//                 Social map)
//   weighted pages  Pages
//   shortcode data  Params, Inner, Page, IsNamedParams, Get (position or name)
#pragma once

#include <string_view>

namespace vorn::tpl::sitemodel {

// The reference methods `ref` and `relref` call: one text argument, two
// results (the link text and an error). Pages and list nodes have them.
inline constexpr std::string_view kRefMethod = "Ref";
inline constexpr std::string_view kRelRefMethod = "RelRef";

}  // namespace vorn::tpl::sitemodel
