// Menus: named lists of entries. Assembling them comes with the menus stage;
// these are classes so that stage can add their operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorn::vornlib {

struct MenuEntry;

class Menu : public std::vector<std::shared_ptr<MenuEntry>> {
 public:
  using std::vector<std::shared_ptr<MenuEntry>>::vector;
};

struct MenuEntry {
  std::string URL;
  std::string Name;
  std::string Menu;
  std::string Identifier;
  std::string Pre;   // trusted HTML
  std::string Post;  // trusted HTML
  int32_t Weight = 0;
  std::string Parent;
  vornlib::Menu Children;
};

class Menus : public std::map<std::string, std::shared_ptr<Menu>> {
 public:
  using std::map<std::string, std::shared_ptr<Menu>>::map;
};

}  // namespace vorn::vornlib
