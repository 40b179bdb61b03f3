// `vorn convert toJSON|toTOML|toYAML`: the front matter of every content page
// re-encoded in one format, into a separate tree (--output) or in place
// (--unsafe).
#include <cmath>
#include <filesystem>
#include <string>

#include "coerce/coerce.h"
#include "commands/commands.h"
#include "commands/runs.h"
#include "confreg/confreg.h"
#include "gofmt/gofmt.h"
#include "gotime/gotime.h"
#include "helpers/path.h"
#include "notelog/notelog.h"
#include "parser/parser.h"
#include "slashpath/slashpath.h"
#include "utils/utils.h"
#include "value/timeval.h"
#include "value/value.h"
#include "vfs/vfs.h"
#include "vornlib/handlers.h"
#include "vornlib/page.h"
#include "vornlib/site.h"

namespace vorn::commands {

namespace {

// Files the site only copies (images, style sheets, ...) hold no front
// matter, and a block written into them would damage them.
bool isPageFile(const source::File& f) {
  return f.Ext() != "css" && vornlib::FindHandler(f.Ext()) != nullptr;
}

// JSON has one kind of number, which decodes as floating point: whole numbers
// are turned back into integers so that 3 does not come out as 3.0 in TOML.
void wholeNumbersToIntegers(value::Value& v) {
  if (v.isFloat()) {
    double f = v.floatValue();
    if (std::isfinite(f) && std::trunc(f) == f && std::fabs(f) < 9.0e15)
      v = value::Value::int64(static_cast<int64_t>(f));
    return;
  }
  if (value::MapEntries* es = v.mutableEntries()) {
    for (auto& [k, e] : *es) {
      value::Value u = e.unbox();
      wholeNumbersToIntegers(u);
      e = u;
    }
  } else if (std::vector<value::Value>* items = v.mutableItems()) {
    for (value::Value& e : *items) {
      value::Value u = e.unbox();
      wholeNumbersToIntegers(u);
      e = u;
    }
  }
}

}  // namespace

base::Status convertContents(char mark) {
  InitializeConfig();
  vornlib::Site site;
  VORN_RETURN_IF_ERROR(site.Initialise());
  std::vector<source::FilePtr> files = site.Source->Files();
  if (files.empty()) return base::Error("No source files found");

  notelog::FEEDBACK.Println("processing", static_cast<int32_t>(files.size()), "content files");
  // Resolved once, for every file: a relative --source would otherwise be
  // applied a second time when the page is saved, and the converted file
  // would land in a copy of the tree below the site.
  std::error_code ec;
  const std::string contentDir =
      std::filesystem::absolute(helpers::AbsPathify(confreg::GetString("ContentDir")), ec)
          .lexically_normal()
          .string();
  int32_t unsaved = 0;
  int32_t refused = 0;
  for (const source::FilePtr& file : files) {
    if (!isPageFile(*file)) continue;
    notelog::INFO.Println("Attempting to convert", file->LogicalName());
    auto page = vornlib::Page::NewPage(file->LogicalName());
    if (!page.ok()) return page.error();

    auto psr = parser::ReadFrom(file->String());
    if (!psr.ok()) {
      notelog::ERROR.Println("Error processing file:", file->Path());
      return psr.error();
    }
    parser::Decoded meta = psr->Metadata();
    if (!meta.status.ok()) {
      notelog::ERROR.Println("Error processing file:", file->Path());
      return meta.status;
    }
    value::Value metadata = coerce::ToStringMap(meta.value);
    if (psr->FrontMatter().starts_with('{')) wholeNumbersToIntegers(metadata);
    if (metadata.absent() || metadata.isNull()) metadata = value::Value::anyMap();
    if (value::MapEntries* es = metadata.mutableEntries()) {
      for (auto& [k, v] : *es) {
        value::Value u = v.unbox();
        if (u.type() == value::timeType())
          v = value::Value::string(coerce::ToTime(u).Format(gotime::RFC3339));
      }
    }

    (*page)->file().SetDir(slashpath::Join(contentDir, file->Dir()) + "/");
    (*page)->SetSourceContent(psr->Content());
    // Some values have no form in the target format (inf in JSON): say which file holds them.
    if (base::Status enc = (*page)->SetSourceMetaData(metadata, mark); !enc.ok()) {
      notelog::ERROR.Println("Error processing file:", file->Path());
      return enc;
    }

    base::Status saved;
    std::string written;
    if (!outputDir.empty()) {
      written = slashpath::Join(outputDir, (*page)->FullFilePath());
      saved = (*page)->SaveSourceAs(written);
    } else if (unsafe) {
      written = slashpath::Join(contentDir, file->Path());
      saved = (*page)->SaveSource();
    } else {
      notelog::FEEDBACK.Println(
          "Unsafe operation not allowed, use --unsafe or set a different output path");
      ++refused;
      continue;
    }
    // A lost file must not pass for a converted one.
    if (!saved.ok()) {
      notelog::ERROR.Println(saved.error().message());
      ++unsaved;
    } else {
      notelog::FEEDBACK.Println(written, "converted");
    }
  }
  if (unsaved > 0)
    return base::Error(gofmt::Sprintf("%d content files could not be saved", unsaved));
  // Nothing asked for was done: a script must not take that for a conversion.
  if (refused > 0)
    return base::Error(gofmt::Sprintf(
        "%d content files were not converted: --unsafe rewrites them in place (back them up "
        "first), --output DIR writes the converted copies below DIR",
        refused));
  return {};
}

void convertTo(char mark) {
  base::Status st = convertContents(mark);
  if (!st.ok()) {
    notelog::ERROR.Println(st.error().message());
    utils::Exit(-1);
  }
}

void convertToJSON(cmdtree::Command*, const std::vector<std::string>&) { convertTo('{'); }
void convertToTOML(cmdtree::Command*, const std::vector<std::string>&) { convertTo('+'); }
void convertToYAML(cmdtree::Command*, const std::vector<std::string>&) { convertTo('-'); }

}  // namespace vorn::commands
