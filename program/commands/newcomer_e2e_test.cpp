// The README's "A site of your own" steps, run as written: the shell block of that section in
// one shell, in a fresh home directory, with the vorn under test first on the PATH; the last
// line (`vorn server`) stays running while the test asks it for the new post over loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "commands/fixture_util.h"
#include "commands/run_util.h"
#include "httpserver/testclient.h"

using namespace vorn::commands::testutil;
namespace testkit = vorn::testkit;
using namespace vorn::httpserver::testing;
using namespace std::chrono_literals;

namespace {

const std::string kVorn = VORN_BINARY;
const std::string kSourceDir =
    std::getenv("VORN_SOURCE_DIR") ? std::getenv("VORN_SOURCE_DIR") : ".";

// The lines of the first ```sh block after the heading; empty when there is none.
std::vector<std::string> shellBlock(const std::string& markdown, const std::string& heading) {
  std::istringstream in(markdown);
  std::vector<std::string> lines;
  std::string line;
  bool inSection = false, inBlock = false;
  while (std::getline(in, line)) {
    if (inBlock) {
      if (line.starts_with("```")) return lines;
      lines.push_back(line);
    } else if (line == heading) {
      inSection = true;
    } else if (inSection && line.starts_with("## ")) {
      return {};
    } else if (inSection && line == "```sh") {
      inBlock = true;
    }
  }
  return {};
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(Newcomer, ReadmeStepsMakeASiteThatBuildsAndIsServed) {
  const std::string readme = testkit::readText(kSourceDir + "/README.md");
  const std::vector<std::string> steps = shellBlock(readme, "## A site of your own");
  ASSERT_GE(steps.size(), 2u) << "README.md has no ```sh block under \"## A site of your own\"";
  ASSERT_TRUE(steps.back().starts_with("vorn server")) << steps.back();

  // The steps run from the top of the source tree, as the README says; HOME is a fresh
  // directory so `~/mysite` is made there. After the README's first line (which puts the
  // tree's build/ on the PATH) the directory of the vorn under test goes first, so a test of
  // another build (build-asan/) runs its own program. The server line is exec'd so that the
  // test's kill reaches vorn itself.
  testkit::TempDir home;
  std::string script = "set -e\nexport HOME=" + quoted(home.path()) + "\ncd " +
                       quoted(std::filesystem::absolute(kSourceDir).string()) + "\n";
  const std::string vornDir = std::filesystem::path(kVorn).parent_path().string();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i + 1 == steps.size()) script += "exec ";
    script += steps[i] + "\n";
    if (i == 0) script += "export PATH=" + quoted(vornDir) + ":\"$PATH\"\n";
  }
  const std::string scriptPath = home.write("steps.sh", script);

  Child c("/bin/bash", {scriptPath}, home.path());
  const bool up = c.waitFor(
      [](const std::string& out, const std::string&) {
        return out.find("Press Ctrl+C to stop") != std::string::npos;
      },
      60s);
  ASSERT_TRUE(up) << "the steps did not end in a running server:\n"
                  << script << "\n"
                  << c.out() << c.err();
  EXPECT_EQ(c.err(), "") << c.out();
  EXPECT_EQ(c.out().find("ERROR"), std::string::npos) << c.out();

  // `vorn --buildDrafts` wrote the post, with the theme, into public/.
  const std::string site = home.file("mysite");
  const std::string built = testkit::readText(site + "/public/post/first/index.html");
  EXPECT_NE(built.find("Hello from my first post."), std::string::npos) << built;
  EXPECT_NE(built.find("<link rel=\"stylesheet\" href=\"/css/style.css\">"), std::string::npos)
      << built;
  EXPECT_TRUE(std::filesystem::is_regular_file(site + "/public/css/style.css"));

  // `vorn server` answers on the loopback with the post, its stylesheet and the home page.
  std::smatch m;
  static const std::regex kAnnounce(R"(Web Server is available at http://localhost:(\d+)/)");
  const std::string out = c.out();
  ASSERT_TRUE(std::regex_search(out, m, kAnnounce)) << out;
  const auto port = static_cast<uint16_t>(std::stoi(m[1]));
  struct Want {
    const char* path;
    const char* holds;
  };
  const Want wants[] = {
      {"/post/first/", "Hello from my first post."},
      {"/post/first/", "<title>first · My New Vorn Site</title>"},
      {"/", "<a href=\"/post/first/\">first</a>"},
      {"/css/style.css", "vorn-plain"},
  };
  for (const Want& w : wants) {
    const ClientResponse r = Get(port, w.path);
    EXPECT_EQ(r.status, 200) << w.path;
    EXPECT_NE(r.body.find(w.holds), std::string::npos) << w.path << ":\n" << r.body;
  }
  c.kill();
}
