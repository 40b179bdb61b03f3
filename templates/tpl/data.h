// Data-file functions: `getJSON` and `getCSV` read a document named by a URL
// (fetched over HTTP once and kept in the download cache) or by a path below
// the site's working directory, and `readDir` lists a directory below it.
//
//   {{ $data := getJSON "https://example.org/api/" .Params.id }}
//   {{ range getCSV ";" "data/prices.csv" }}<td>{{ index . 0 }}</td>{{ end }}
//   {{ range readDir "static/img" }}{{ .Name }}{{ end }}
//
// None of them fails its template: a failure is logged at ERROR and the
// function returns no data (an absent value, or a null list).
//
// Settings read at the moment of use: "CacheDir" (the cache directory, ending
// in "/"), "IgnoreCache" (do not read the cache), "WorkingDir" (the site's
// working directory). The cache holds one file per URL, named by the URL in
// query escaping (shortened with a digest when that is longer than a file
// name may be), holding the response body byte for byte, without expiry.
//
// Downloads use plain GET over http or https only, with a connect and a total
// time-out and a bound on the body's size; a response of any status is taken. A per-URL lock keeps
// concurrent render tasks from fetching one URL twice at the same time, and a
// cache file is written under a temporary name and renamed into place, so a
// reader never sees half a body.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"
#include "vfs/vfs.h"

namespace vorn::tpl {

// ---- Template functions -----------------------------------------------------------------------

// The JSON document at the URL or path made of the parts joined: objects become
// map[string]interface {}, arrays []interface {}, numbers float64. Absent on failure.
value::Value GetJSON(std::span<const std::string> urlParts);
// The records of the CSV document ([][]string), fields separated by `sep`
// (one byte). A null list on failure.
value::Value GetCSV(std::string_view sep, std::span<const std::string> urlParts);
// The entries of the directory at `path` below the working directory, sorted
// by name: a []tpl.FileInfo whose elements offer Name, Size, Mode, ModTime,
// IsDir and Sys. A null list on failure.
value::Value ReadDir(std::string_view path);

// ---- Resources --------------------------------------------------------------------------------

// Fetches one URL: the whole response body, or the failure.
using HttpGet = std::function<base::Result<std::string>(const std::string& url)>;

// The content of a URL (anything containing "://") or of a local path; an
// empty `url` gives empty content.
base::Result<std::string> resGetResource(const std::string& url);
// A path below "WorkingDir" through `fs`. A missing file gives empty content
// without an error; a path that leads out of the working directory is an error.
base::Result<std::string> resGetLocal(const std::string& url, vfs::Fs& fs);
// A URL through the cache, fetching it with `get` on a miss.
base::Result<std::string> resGetRemote(const std::string& url, vfs::Fs& fs, const HttpGet& get);
// The cached body of `id`, or nothing (a miss, or `ignoreCache`).
base::Result<std::optional<std::string>> resGetCache(const std::string& id, vfs::Fs& fs,
                                                     bool ignoreCache);
base::Status resWriteCache(const std::string& id, std::string_view content, vfs::Fs& fs);
base::Status resDeleteCache(const std::string& id, vfs::Fs& fs);
// "CacheDir" followed by the cache file name of id.
std::string getCacheFileID(const std::string& id);
// The query-escaped id; when that is longer than 255 bytes, its first 200 bytes
// followed by "%md5-" and the id's MD5 digest in hexadecimal.
std::string cacheFileName(const std::string& id);
// Query escaping: A-Z a-z 0-9 - _ . ~ stay, a space becomes "+", every other byte "%XX".
std::string queryEscape(std::string_view s);

// Parses CSV (RFC 4180, codecs::DecodeCSV) with a one-byte separator. Every
// record must have as many fields as the first.
base::Result<value::Value> parseCSV(std::string_view content, std::string_view sep);

// The default client: libcurl, http and https only, redirects followed (at
// most 10, http and https only), the time-outs and the body limit below; a
// longer body fails the request with an error naming the URL.
base::Result<std::string> httpGet(const std::string& url);

// The per-URL locks: URLLock blocks while another task holds the URL's lock.
void URLLock(const std::string& url);
void URLUnlock(const std::string& url);

// ---- Tuning (tests) ---------------------------------------------------------------------------

struct FetchSettings {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds totalTimeout{60000};
  // The pause after a failed attempt of getJSON / getCSV.
  std::chrono::milliseconds retrySleep{2000};
  // The longest response body taken (after decompression).
  size_t maxBodyBytes = size_t{64} << 20;
};
FetchSettings fetchSettings();
void setFetchSettings(const FetchSettings& s);

// Installs getJSON getCSV readDir.
void addDataFunctions(std::map<std::string, value::Value>& funcs);

}  // namespace vorn::tpl
