// Parse on argument lists made from fuzz bytes (words split at NUL), against a
// set with a flag of every type. Besides not crashing, every value that parsed
// must print a text that Set reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "optset/optset.h"

using namespace vorn;

namespace {

std::unique_ptr<optset::FlagSet> makeSet(std::ostream* out) {
  auto set = optset::NewFlagSet("fuzz", optset::ErrorReturn);
  set->SetOutput(out);
  set->BoolP("bool", "b", false, "");
  set->CountP("count", "c", "");
  set->DurationP("duration", "d", optset::Duration(0), "");
  set->Float32P("float32", "f", 0, "");
  set->Float64P("float64", "g", 0, "");
  set->IntP("int", "i", 0, "");
  set->Int8P("int8", "j", 0, "");
  set->Int32P("int32", "k", 0, "");
  set->Int64P("int64", "l", 0, "");
  set->UintP("uint", "u", 0, "");
  set->Uint8P("uint8", "v", 0, "");
  set->Uint16P("uint16", "w", 0, "");
  set->Uint32P("uint32", "x", 0, "");
  set->Uint64P("uint64", "y", 0, "");
  set->StringP("string", "s", "", "");
  set->IntSliceP("intSlice", "I", {}, "");
  set->StringSliceP("stringSlice", "S", {}, "");
  set->IPP("ip", "p", optset::IPAddr{}, "");
  set->IPMaskP("ipMask", "m", optset::NetMask{}, "");
  set->IPNetP("ipNet", "n", optset::IPNetwork{}, "");
  set->Bool("hidden", false, "");
  (void)set->MarkHidden("hidden");
  set->SetNormalizeFunc([](const optset::FlagSet&, std::string_view name) {
    std::string n(name);
    for (char& c : n) {
      if (c == '_') c = '-';
    }
    return n;
  });
  return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);

  std::ostringstream sink;
  auto set = makeSet(&sink);
  (void)set->Parse(words);
  (void)set->FlagUsages();
  for (int32_t i = -1; i <= set->NArg(); ++i) (void)set->Arg(i);

  set->Visit([&](const optset::FlagPtr& flag) {
    std::string type = flag->Value->Type();
    if (type == "intSlice" || type == "stringSlice") return;  // bracketed text
    std::string text = flag->Value->String();
    // Set reads -1 as one more occurrence, so a count that reached -1 (-c=-2 -c) has no text of
    // its own.
    if (type == "count" && text == "-1") return;
    auto again = makeSet(&sink);
    optset::FlagPtr copy = again->Lookup(flag->Name);
    base::Status st = copy->Value->Set(text);
    if (!st.ok() || copy->Value->String() != text) {
      std::cerr << "round trip of " << type << " " << text << " failed\n";
      std::abort();
    }
  });
  // The getters read every text back.
  (void)set->GetBool("bool");
  (void)set->GetCount("count");
  (void)set->GetDuration("duration");
  (void)set->GetFloat32("float32");
  (void)set->GetFloat64("float64");
  (void)set->GetInt("int");
  (void)set->GetInt8("int8");
  (void)set->GetInt64("int64");
  (void)set->GetUint64("uint64");
  (void)set->GetIntSlice("intSlice");
  (void)set->GetStringSlice("stringSlice");
  (void)set->GetIP("ip");
  (void)set->GetIPv4Mask("ipMask");
  (void)set->GetIPNet("ipNet");
  return 0;
}
