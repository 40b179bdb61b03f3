#include "vfs/httpfs.h"

#include "slashpath/slashpath.h"

namespace vorn::vfs {

namespace {

base::Error invalidPath(std::string_view why, std::string_view target) {
  std::string msg = "http: ";
  msg.append(why).append(" in request path \"").append(target).append("\"");
  return base::Error(std::move(msg), kInvalidPath);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

HttpDir HttpFs::Dir(std::string s) const { return HttpDir(std::move(s), *this); }

std::string HttpDir::join(std::string_view cleanAbsolute) const {
  std::string root = basePath_.empty() ? std::string(".") : basePath_;
  root.push_back('/');
  root.append(cleanAbsolute);
  return slashpath::Clean(root);
}

base::Result<FilePtr> HttpDir::Open(std::string_view name) const {
  if (name.find('\0') != std::string_view::npos) {
    return base::Error("http: invalid character in file path", kInvalidPath);
  }
  std::string absolute = "/";
  absolute.append(name);
  return fs_.Open(join(slashpath::Clean(absolute)));
}

base::Result<std::string> HttpDir::ResolveRequest(std::string_view target) const {
  std::string_view raw = target;
  size_t end = raw.find_first_of("?#");
  if (end != std::string_view::npos) raw = raw.substr(0, end);
  if (raw.empty() || raw[0] != '/') return invalidPath("path not absolute", target);

  std::string decoded;
  decoded.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return invalidPath("invalid escape", target);
      int hi = hexValue(raw[i + 1]);
      int lo = hexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return invalidPath("invalid escape", target);
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return invalidPath("invalid character", target);
    if (c == '\\') return invalidPath("backslash", target);
    decoded.push_back(c);
  }
  // A ".." element is refused outright, wherever it would lead.
  size_t start = 0;
  while (start <= decoded.size()) {
    size_t slash = decoded.find('/', start);
    if (slash == std::string::npos) slash = decoded.size();
    if (std::string_view(decoded).substr(start, slash - start) == "..") {
      return invalidPath("parent directory element", target);
    }
    start = slash + 1;
  }
  return join(slashpath::Clean(decoded));
}

base::Result<FilePtr> HttpDir::OpenRequest(std::string_view target) const {
  VORN_ASSIGN_OR_RETURN(std::string path, ResolveRequest(target));
  return fs_.Open(path);
}

}  // namespace vorn::vfs
