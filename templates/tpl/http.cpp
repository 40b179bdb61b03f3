// The HTTP client of the data-file functions: plain GET over http and https.
#include "base/ascii.h"
#include "tpl/data.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace vorn::tpl {

using value::Value;

namespace {

// Runs one blocking libcurl transfer per call and returns the body as text. httpGet checks the
// scheme, copies the shared settings and starts the transfer, and libcurl then hands each chunk to
// appendBody, which gathers them in a Body local to that call. Failures come back as an error that
// starts with the requested URL. settingsMu guards currentSettings, the state that calls share, so
// a new setting affects later requests and leaves a running one alone.
std::mutex settingsMu;
FetchSettings currentSettings;

struct Body {
  std::string text;
  size_t max = 0;
  bool tooLarge = false;
};

// Refusing the bytes (a short count) ends the transfer, so a body without an end stops at the
// limit instead of growing without bound.
size_t appendBody(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<Body*>(out);
  const size_t n = size * count;
  // The comparison uses the room left, because adding n to the size could overflow. The text never
  // grows past max, so the subtraction cannot wrap. With max 10 and 8 bytes held, a chunk of 2
  // fits and a chunk of 3 is refused.
  if (n > body->max - body->text.size()) {
    // libcurl reports a short count as a plain write error, so this flag is how httpGet recognizes
    // the size limit.
    body->tooLarge = true;
    return 0;
  }
  body->text.append(data, n);
  return n;
}

std::string sizeText(size_t n) {
  // Exact multiples read as MiB: 2097152 gives "2 MiB", while 1500000 gives "1500000 bytes".
  if (n % (size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
}

// The host of a URL ("scheme://user@host:port/path"), lower-cased.
std::string hostOf(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view rest = url.substr(start + 3);
  // The path is cut off before the search for '@', or an '@' in a path or query would be taken for
  // the end of the user part.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[')
    return base::AsciiLower(rest.substr(0, rest.find(']') + 1));
  return base::AsciiLower(rest.substr(0, rest.find(':')));
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host.rfind("127.", 0) == 0 || host == "[::1]";
}

}  // namespace

// ---- Tuning -----------------------------------------------------------------------------------

FetchSettings fetchSettings() {
  std::lock_guard lk(settingsMu);
  return currentSettings;
}

void setFetchSettings(const FetchSettings& s) {
  std::lock_guard lk(settingsMu);
  currentSettings = s;
}

base::Result<std::string> httpGet(const std::string& url) {
  size_t colon = url.find("://");
  // A URL without "://" yields an empty scheme and is refused below.
  std::string scheme = base::AsciiLower(url.substr(0, colon == std::string::npos ? 0 : colon));
  if (scheme != "http" && scheme != "https") {
    return base::Error("Get \"" + url + "\": unsupported protocol scheme \"" + scheme + "\"");
  }
  static std::once_flag curlInit;
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return base::Error("Get \"" + url + "\": cannot start an HTTP client");
  // One copy serves the whole request, so the limit enforced and the limit named in the error
  // agree.
  const FetchSettings s = fetchSettings();
  Body body;
  body.max = s.maxBodyBytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(s.totalTimeout.count()));
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vorn");
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // A declared length beyond the limit fails before the body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s.maxBodyBytes));
  // As usual for HTTP clients, requests to this machine never go through a proxy.
  if (isLoopbackHost(hostOf(url))) curl_easy_setopt(h, CURLOPT_PROXY, "");
  CURLcode rc = curl_easy_perform(h);
  // This test precedes the general one, since a body refused by appendBody also leaves rc set to
  // an error.
  if (body.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    return base::Error("Get \"" + url + "\": response body larger than " +
                       sizeText(s.maxBodyBytes));
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return base::Error("Get \"" + url + "\": " + detail);
  }
  return std::move(body.text);
}

}  // namespace vorn::tpl
