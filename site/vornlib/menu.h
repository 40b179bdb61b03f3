// Menus: named lists of entries from the configuration, from page front
// matter and from the sections, assembled once per build (menus.cpp) and
// then only read. The ordering operations templates call return sorted
// copies, so no render worker reorders a menu that others read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "value/value.h"

namespace vorn::vornlib {

struct MenuEntry;
class Site;
struct SiteInfo;
class Node;
class Page;
class LoopPool;

// True when the first entry sorts before the second.
using MenuEntryBy = std::function<bool(const MenuEntry&, const MenuEntry&)>;

class Menu : public std::vector<std::shared_ptr<MenuEntry>> {
 public:
  using std::vector<std::shared_ptr<MenuEntry>>::vector;
  // A copy with the entry appended, in the default order.
  Menu Add(std::shared_ptr<MenuEntry> e) const;
  // Sorts this menu itself in the default order (for assembly, not for templates).
  void Sort();
  // Sorted copies: Weight, Name, Identifier / Name alone / reversed.
  Menu ByWeight() const;
  Menu ByName() const;
  Menu Reverse() const;
  // The first n entries for 0 <= n < size; the whole menu otherwise.
  Menu Limit(int32_t n) const;
};

// Sorts the menu stably with the comparison.
void SortMenu(const MenuEntryBy& by, Menu& m);
// Weight ascending, then Name, then Identifier, byte by byte.
bool defaultMenuEntrySort(const MenuEntry& a, const MenuEntry& b);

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

  void AddChild(std::shared_ptr<MenuEntry> child);
  bool HasChildren() const { return !Children.empty(); }
  const std::string& KeyName() const { return Identifier.empty() ? Name : Identifier; }
  bool IsEqual(const MenuEntry& o) const;
  bool IsSameResource(const MenuEntry& o) const { return !URL.empty() && URL == o.URL; }
  // Sets fields from a table with keys compared lower-cased.
  void MarshallMap(const value::Value& m);
  // Identifier, else URL, else Name.
  const std::string& hopefullyUniqueID() const;
};

class Menus : public std::map<std::string, std::shared_ptr<Menu>> {
 public:
  using std::map<std::string, std::shared_ptr<Menu>>::map;
};

// Menu name to the page's own entry.
using PageMenus = std::map<std::string, std::shared_ptr<MenuEntry>>;

// The URL of a node or configured entry: "/..." prepared for the URL style and
// given the base URL's path unless URLs are canonified; others unchanged.
std::string createNodeMenuEntryURL(const SiteInfo& info, const std::string& in);
// The configuration's "menu" table as menus.
Menus getMenusFromConfig(const SiteInfo& info);
// Fills Menus of the site from the configuration, the sections and the pages; the pages' own
// entries are made on the pool's threads (on threads of its own without a pool).
void assembleSiteMenus(Site& s, LoopPool* pool = nullptr);
// A page's own entries, built once.
const PageMenus& pageMenus(Page& p);

bool nodeIsMenuCurrent(const Node& n, const std::string& menu, const MenuEntry& e);
bool nodeHasMenuCurrent(const Node& n, const std::string& menu, const MenuEntry& e);
bool pageIsMenuCurrent(Page& p, const std::string& menu, const MenuEntry& e);
bool pageHasMenuCurrent(Page& p, const std::string& menu, const MenuEntry& e);

// Template values: a menu (a list of entry references) and the site's menus.
value::Value menuValue(const Menu& m);
value::Value menusValue(const Menus* m);
// Registers the menu records and the menu operations of nodes, pages and the site.
void registerMenus(const value::Type* siteInfoType);

}  // namespace vorn::vornlib
