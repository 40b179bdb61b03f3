/*
 * Builds a site's menus out of configured entries, section names and page front matter, tells
 * whether a page or node belongs to an entry, and exposes the result to templates. Assembly makes
 * the pages' own entries on a pool, joins the sources into one table keyed by menu and entry name,
 * then hangs copies under their parents and adds the top-level ones to the site. Nodes are matched
 * to entries by URL, pages by their own entries. An ordering call from a template turns the menu
 * value back into a Menu and wraps the result again.
 */
#include <algorithm>
#include <set>

#include "coerce/coerce.h"
#include "confreg/confreg.h"
#include "helpers/helpers.h"
#include "helpers/path.h"
#include "helpers/url.h"
#include "notelog/notelog.h"
#include "value/record.h"
#include "vornlib/menu.h"
#include "vornlib/page.h"
#include "vornlib/pools.h"
#include "vornlib/records.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

using value::Value;

// ---- Entries and menus ------------------------------------------------------------------------

bool defaultMenuEntrySort(const MenuEntry& a, const MenuEntry& b) {
  // Equal entries give false both ways, as the strict ordering required by std::stable_sort
  // demands. With equal weights, "Same" sorts before "docs", because upper-case letters have lower
  // byte values than lower-case ones.
  if (a.Weight != b.Weight) return a.Weight < b.Weight;
  if (a.Name != b.Name) return a.Name < b.Name;
  return a.Identifier < b.Identifier;
}

void SortMenu(const MenuEntryBy& by, Menu& m) {
  // The comparison receives the entries themselves, so a menu must not hold null pointers.
  // Stability matters to ByName: entries sharing a name keep the order the menu had before.
  std::stable_sort(m.begin(), m.end(), [&by](const auto& a, const auto& b) { return by(*a, *b); });
}

Menu Menu::Add(std::shared_ptr<MenuEntry> e) const {
  // Copies the vector but shares the entries, so a change to an entry shows in both menus. The new
  // entry goes in last, and the stable sort then leaves it behind those it ties with.
  Menu out = *this;
  out.push_back(std::move(e));
  out.Sort();
  return out;
}

void Menu::Sort() { SortMenu(defaultMenuEntrySort, *this); }

Menu Menu::ByWeight() const {
  Menu out = *this;
  out.Sort();
  return out;
}

Menu Menu::ByName() const {
  Menu out = *this;
  SortMenu([](const MenuEntry& a, const MenuEntry& b) { return a.Name < b.Name; }, out);
  return out;
}

Menu Menu::Reverse() const {
  Menu out = *this;
  std::reverse(out.begin(), out.end());
  return out;
}

Menu Menu::Limit(int32_t n) const {
  if (n >= 0 && size() > static_cast<size_t>(n)) return Menu(begin(), begin() + n);
  return *this;
}

void MenuEntry::AddChild(std::shared_ptr<MenuEntry> child) {
  Children.push_back(std::move(child));
  // Changes the entry in place, so every menu that shares this entry sees the new child too.
  Children.Sort();
}

const std::string& MenuEntry::hopefullyUniqueID() const {
  // Differs from KeyName, which leaves the URL out: an entry named "Blog" with URL "/blog/" and no
  // identifier is filed under "Blog" during assembly but is identified here by "/blog/".
  if (!Identifier.empty()) return Identifier;
  if (!URL.empty()) return URL;
  return Name;
}

bool MenuEntry::IsEqual(const MenuEntry& o) const {
  // The parent is compared as text, so two otherwise equal entries under different parents differ.
  // The menu name is not compared; the page tests below pick the page's entry by menu first.
  return hopefullyUniqueID() == o.hopefullyUniqueID() && Parent == o.Parent;
}

void MenuEntry::MarshallMap(const Value& m) {
  const auto* entries = m.unbox().entries();
  // A value that is not a map leaves the entry as it was. Fields whose key is missing also keep
  // their value, which lets pageMenus fill in defaults before calling this.
  if (!entries) return;
  for (const auto& [k, v] : *entries) {
    const std::string key = helpers::ToLower(k.unbox().str());
    if (key == "url") URL = coerce::ToString(v);
    if (key == "name") Name = coerce::ToString(v);
    if (key == "pre") Pre = coerce::ToString(v);
    if (key == "post") Post = coerce::ToString(v);
    if (key == "parent") Parent = coerce::ToString(v);
    if (key == "identifier") Identifier = coerce::ToString(v);
    if (key == "weight") Weight = coerce::ToInt(v);
  }
}

// ---- Assembly ---------------------------------------------------------------------------------

std::string createNodeMenuEntryURL(const SiteInfo& info, const std::string& in) {
  if (in.empty() || in.front() != '/') return in;
  std::string url = helpers::URLizeAndPrep(in);
  if (info.canonifyURLs) return url;
  auto rooted = helpers::AddContextRoot(info.BaseURL, url);
  // When the base URL cannot be used, the entry keeps its prepared URL without the base path
  // instead of failing the build.
  return rooted.ok() ? rooted.value() : url;
}

Menus getMenusFromConfig(const SiteInfo& info) {
  Menus out;
  const Value table = confreg::GetStringMap("menu");
  const auto* menus = table.unbox().entries();
  if (!menus) return out;
  for (const auto& [nameV, listV] : *menus) {
    const std::string name(nameV.unbox().str());
    auto list = coerce::ToSliceE(listV);
    // A menu that is not a list is reported and skipped; the remaining menus are still read.
    if (!list.ok()) {
      notelog::ERROR.Printf("unable to process menus in site config\n");
      notelog::ERROR.Println(list.status.error().message());
      continue;
    }
    for (size_t i = 0; i < list.value.len(); ++i) {
      notelog::DEBUG.Printf("found menu: %q, in site config\n", name);
      auto e = std::make_shared<MenuEntry>();
      e->Menu = name;
      auto settings = coerce::ToStringMapE(list.value.index(i));
      if (!settings.ok()) {
        notelog::ERROR.Printf("unable to process menus in site config\n");
        notelog::ERROR.Println(settings.status.error().message());
      } else {
        e->MarshallMap(settings.value);
      }
      // Must follow MarshallMap, which sets the URL as configured. nodeIsMenuCurrent and
      // nodeHasMenuCurrent put the node's URL through the same function, so both sides compare in
      // one form.
      e->URL = createNodeMenuEntryURL(info, e->URL);
      auto& menu = out[name];
      if (!menu) menu = std::make_shared<Menu>();
      *menu = menu->Add(e);
    }
  }
  return out;
}

const PageMenus& pageMenus(Page& p) {
  // The once guard lets the pool threads of assembly and later template calls share one result.
  // The returned reference points into the page, so it lives no longer than the page does.
  p.menusInit.call([&p] {
    const Value param = p.Params.lookup("menu");
    // Without a "menu" parameter nothing is made, and the caller gets an empty map.
    if (param.absent() || param.unbox().absent()) return;
    auto link = p.RelPermalink();
    const std::string url = link.ok() ? link.value() : std::string();
    // Defaults for an entry come from the page: its link title, its link and its weight. A failed
    // link leaves the URL empty, and hopefullyUniqueID then falls back to the name.
    auto fresh = [&](const std::string& menu) {
      auto e = std::make_shared<MenuEntry>();
      e->Name = p.LinkTitle();
      e->URL = url;
      e->Weight = p.Weight;
      e->Menu = menu;
      return e;
    };
    const Value u = param.unbox();
    // The parameter comes in three forms: one menu name, a list of names, or a table from menu
    // name to settings. The first two yield entries with the page's defaults.
    if (u.isString()) {
      p.menus.make()[std::string(u.str())] = fresh(std::string(u.str()));
      return;
    }
    if (u.kind() == value::Kind::List || u.kind() == value::Kind::Array) {
      auto names = coerce::ToStringSliceE(u);
      // An empty list, or one that does not convert to texts, falls through to the table attempt
      // below.
      if (names.ok() && names.value.len() > 0) {
        for (size_t i = 0; i < names.value.len(); ++i) {
          const std::string name(names.value.index(i).unbox().str());
          p.menus.make()[name] = fresh(name);
        }
        return;
      }
    }
    auto table = coerce::ToStringMapE(u);
    const auto* entries = table.ok() ? table.value.unbox().entries() : nullptr;
    if (!entries) {
      notelog::ERROR.Printf("unable to process menus for %q\n", p.Title);
      return;
    }
    for (const auto& [k, v] : *entries) {
      const std::string name(k.unbox().str());
      notelog::DEBUG.Printf("found menu: %q, in %q\n", name, p.Title);
      auto e = fresh(name);
      auto settings = coerce::ToStringMapE(v);
      // Settings that are not a table are reported, yet the page still gets an entry with the
      // defaults.
      if (!settings.ok()) {
        notelog::ERROR.Printf("unable to process menus for %q\n", p.Title);
      } else {
        e->MarshallMap(settings.value);
      }
      p.menus.make()[name] = e;
    }
  });
  return p.menus.get();
}

void assembleSiteMenus(Site& s, LoopPool* pool) {
  if (!pool) {
    // The local pool lives until the nested call returns, so its threads outlast the work that
    // refers to this site.
    LoopPool own(listPoolThreads());
    return assembleSiteMenus(s, &own);
  }
  // Each page's own entries are made once and kept: they are made on the pool first, in chunks,
  // noting the pages that have any, so that the walk below, which must keep the pages' order,
  // is left only the joining.
  const auto& pages = s.Pages.items();
  constexpr size_t kChunk = 256;
  // A vector of char, not of bool: the chunks write neighbouring elements at the same time, and
  // std::vector<bool> packs several into one byte, which would be a data race.
  std::vector<char> hasEntries(pages.size());
  // Rounds the chunk count up: 600 pages give (600 + 255) / 256 = 3 chunks, covering 0 to 255, 256
  // to 511 and 512 to 599. No pages give no chunks.
  pool->run((pages.size() + kChunk - 1) / kChunk, [&](size_t chunk) {
    const size_t end = std::min(pages.size(), (chunk + 1) * kChunk);
    for (size_t i = chunk * kChunk; i < end; ++i) hasEntries[i] = !pageMenus(*pages[i]).empty();
  });
  // The table keeps the order entries came in, so ties sort the same way on every run.
  using Key = std::pair<std::string, std::string>;
  std::vector<std::pair<Key, std::shared_ptr<MenuEntry>>> flat;
  std::map<Key, size_t> at;
  // Adds an entry, or replaces the one under the same key while keeping its position. The index
  // map stores positions, not pointers, so they stay valid when the vector grows.
  auto put = [&](const Key& k, std::shared_ptr<MenuEntry> e) {
    auto it = at.find(k);
    if (it != at.end()) {
      flat[it->second].second = std::move(e);
      return;
    }
    at.emplace(k, flat.size());
    flat.emplace_back(k, std::move(e));
  };
  for (const auto& [name, menu] : getMenusFromConfig(s.Info)) {
    // Configured entries arrive in their menu's sorted order. Of two with the same key the later
    // one wins without a message, unlike the page entries below, where the first wins.
    for (const auto& e : *menu) put({name, e->KeyName()}, e);
  }
  const std::string sectionMenu = confreg::GetString("SectionPagesMenu");
  std::set<std::string> sectionsDone;
  for (size_t i = 0; i < pages.size(); ++i) {
    // Without a section menu, a page that has no entries adds nothing, so the walk passes over it.
    if (sectionMenu.empty() && !hasEntries[i]) continue;
    const PagePtr& p = pages[i];
    const std::string section(p->Section());
    if (!sectionMenu.empty() && !section.empty() && !sectionsDone.count(section)) {
      const Key k{sectionMenu, section};
      // A configured entry, or one from an earlier page, whose key is the section's name takes
      // precedence. For the section "blog", a configured identifier "blog" in that menu suppresses
      // the generated entry.
      if (!at.count(k)) {
        auto e = std::make_shared<MenuEntry>();
        e->Identifier = section;
        // The section "getting-started" gets the name "Getting started" and, through the next
        // step, a URL built from "/getting-started". The identifier keeps the raw section name,
        // which pageHasMenuCurrent compares with.
        e->Name = helpers::MakeTitle(helpers::FirstUpper(section));
        e->URL = createNodeMenuEntryURL(s.Info, "/" + section);
        put(k, e);
        sectionsDone.insert(section);
      }
    }
    for (const auto& [name, e] : pageMenus(*p)) {
      const Key k{name, e->KeyName()};
      // Checked before put, which would otherwise replace the entry already there. The page's own
      // map still keeps the rejected entry.
      if (at.count(k)) {
        notelog::ERROR.Printf(
            "Two or more menu items have the same name/identifier in Menu %q: %q.\nRename or set "
            "an unique identifier.\n",
            name, e->KeyName());
        continue;
      }
      put(k, e);
    }
  }
  // Entries are shared with the pages and the configuration: the site's tree uses copies,
  // so giving an entry its children changes nothing a page holds.
  for (auto& [k, e] : flat) e = std::make_shared<MenuEntry>(*e);
  std::map<Key, Menu> children;
  std::vector<Key> childOrder;
  // Children are grouped first and parents made in a second loop, because put can grow flat, which
  // would invalidate the iteration here.
  for (const auto& [k, e] : flat) {
    if (e->Parent.empty()) continue;
    // A parent is looked up by its key, meaning its identifier if it has one: a child of
    // "Writing", whose identifier is "writing", must name "writing". Naming "Writing" would
    // generate a separate parent.
    const Key pk{e->Menu, e->Parent};
    if (!children.count(pk)) childOrder.push_back(pk);
    children[pk] = children[pk].Add(e);
  }
  // Follows the order in which parents were first named, so generated parents join the table in
  // that order and not in key order.
  for (const auto& pk : childOrder) {
    // A parent nobody defined becomes an entry with just a name: no URL, weight 0, and top level
    // because its own Parent is empty.
    if (!at.count(pk)) {
      auto parent = std::make_shared<MenuEntry>();
      parent->Name = pk.second;
      put(pk, parent);
    }
    // The child lists hold the same pointers as flat, so deeper levels fill in whichever parent is
    // handled first.
    flat[at.at(pk)].second->Children = children[pk];
  }
  for (const auto& [k, e] : flat) {
    // Entries with a parent are reached through Children and must not appear at the top level as
    // well. The rest are added to what the site's menu already holds, so running this twice on one
    // site would double them.
    if (!e->Parent.empty()) continue;
    auto& menu = s.Menus[k.first];
    if (!menu) menu = std::make_shared<Menu>();
    *menu = menu->Add(e);
  }
}

// ---- Current entries --------------------------------------------------------------------------

namespace {

// Searches the menu depth first, children included. An empty URL would match entries without one,
// so the caller rules that out beforehand.
bool anyURL(const Menu& m, const std::string& url) {
  for (const auto& e : m) {
    if (e->URL == url || anyURL(e->Children, url)) return true;
  }
  return false;
}

}  // namespace

bool nodeIsMenuCurrent(const Node& n, const std::string& menu, const MenuEntry& e) {
  if (!n.Site) return false;
  const std::string url = createNodeMenuEntryURL(*n.Site, n.urlPath().URL);
  if (url.empty() || e.URL.empty() || url != e.URL) return false;
  // The entry's URL must also occur somewhere in the named menu; an equal URL alone is not enough.
  // A site record whose menus are not set gives false.
  if (!n.Site->Menus) return false;
  auto it = n.Site->Menus->find(menu);
  return it != n.Site->Menus->end() && it->second && anyURL(*it->second, e.URL);
}

namespace {

// url: the node's URL in the form the entries' URLs are kept in (under the base URL's path).
bool childLinksTo(const MenuEntry& e, const std::string& url) {
  // Looks at descendants at every depth but not at the entry itself, so an entry linking to the
  // node is not its own ancestor.
  for (const auto& c : e.Children) {
    if (!c->URL.empty() && c->URL == url) return true;
    if (childLinksTo(*c, url)) return true;
  }
  return false;
}

}  // namespace

bool nodeHasMenuCurrent(const Node& n, const std::string&, const MenuEntry& e) {
  // Without a site there is no base URL to apply, and the node's URL is compared as it stands.
  const std::string url =
      n.Site ? createNodeMenuEntryURL(*n.Site, n.urlPath().URL) : n.urlPath().URL;
  return !url.empty() && childLinksTo(e, url);
}

bool pageIsMenuCurrent(Page& p, const std::string& menu, const MenuEntry& e) {
  const auto& own = pageMenus(p);
  auto it = own.find(menu);
  return it != own.end() && it->second->IsEqual(e);
}

bool pageHasMenuCurrent(Page& p, const std::string& menu, const MenuEntry& e) {
  const std::string sectionMenu = confreg::GetString("SectionPagesMenu");
  // Being in a section is enough for that section's entry, even if the page has no entry in the
  // menu. The recursion below repeats this test for the children, so the section's ancestors match
  // too.
  if (!sectionMenu.empty() && !p.Section().empty() && menu == sectionMenu &&
      p.Section() == e.Identifier) {
    return true;
  }
  const auto& own = pageMenus(p);
  auto it = own.find(menu);
  // Also ends the recursion, at entries without children.
  if (it == own.end() || !e.HasChildren()) return false;
  for (const auto& c : e.Children) {
    if (c->IsEqual(*it->second)) return true;
    if (pageHasMenuCurrent(p, menu, *c)) return true;
  }
  return false;
}

// ---- Template interface -----------------------------------------------------------------------

namespace {

const value::Type* entryRefType() { return value::refTo(value::recordType<MenuEntry>()); }

const value::Type* menuType() {
  // One static type serves all menu values, so methods added to it at registration are found on
  // each of them.
  static value::Type* t = value::namedListOf("vornlib.Menu", entryRefType());
  return t;
}

Menu menuFromValue(const Value& v) {
  Menu out;
  const Value u = v.unbox();
  for (size_t i = 0; i < u.len(); ++i) {
    const Value e = u.index(i).unbox();
    // Shares ownership of the entries instead of copying them, and drops items that hold no
    // object. The cast does not check the type, so the list must be made of menu entries.
    if (e.object()) out.push_back(std::static_pointer_cast<MenuEntry>(e.objectPtr()));
  }
  return out;
}

const MenuEntry* entryOf(const Value& v) {
  return static_cast<const MenuEntry*>(v.unbox().object());
}

void menuMethod(const std::string& name, std::vector<const value::Type*> params,
                std::function<Menu(const Menu&, std::span<const Value>)> fn) {
  value::Method m;
  m.name = name;
  m.params = std::move(params);
  m.results = {menuType()};
  // Takes the value apart and builds a new one from the result, which is why calls can be chained,
  // as in ByName.Reverse, without touching the menu they began with.
  m.call = [fn](const Value& self, std::span<const Value> args) -> base::Result<Value> {
    return menuValue(fn(menuFromValue(self), args));
  };
  const_cast<value::Type*>(menuType())->addMethod(std::move(m));
}

// IsMenuCurrent / HasMenuCurrent of a node or page record.
template <typename C>
void currentMethod(const std::string& name,
                   std::function<bool(C&, const std::string&, const MenuEntry&)> fn) {
  value::Method m;
  m.name = name;
  m.params = {value::stringType(), entryRefType()};
  m.results = {value::boolType()};
  m.call = [fn](const Value& self, std::span<const Value> args) -> base::Result<Value> {
    auto* c = static_cast<C*>(self.object());
    const MenuEntry* e = args.size() > 1 ? entryOf(args[1]) : nullptr;
    // The second argument was checked just above, so the first exists as well once this is passed.
    // A missing or null entry counts as not current.
    if (!c || !e) return Value::boolean(false);
    return Value::boolean(fn(*c, std::string(args[0].unbox().str()), *e));
  };
  value::RecordBuilder<C>().rawMethod(std::move(m));
}

}  // namespace

value::Value menuValue(const Menu& m) {
  // A value may be wanted before the records were registered, so this conversion and menusValue
  // both see to it themselves. Registration must therefore bear repeated calls.
  registerRecords();
  std::vector<Value> items;
  items.reserve(m.size());
  for (const auto& e : m) items.push_back(value::refOf<MenuEntry>(e));
  return Value::list(menuType(), std::move(items));
}

value::Value menusValue(const Menus* m) {
  registerRecords();
  value::MapEntries e;
  if (m) {
    for (const auto& [k, menu] : *m) e.emplace(Value::string(k), menuValue(menu ? *menu : Menu{}));
  }
  return Value::map(value::mapOf(value::stringType(), menuType()), std::move(e));
}

void registerMenus(const value::Type* siteInfoType) {
  (void)siteInfoType;
  // An entry's Children are a menu, whose items refer back to entries, so the record is declared
  // by name before its fields are described.
  value::declareRecord<MenuEntry>("vornlib.MenuEntry");
  value::RecordBuilder<MenuEntry>()
      .field("URL", &MenuEntry::URL)
      .field("Name", &MenuEntry::Name)
      .field("Menu", &MenuEntry::Menu)
      .field("Identifier", &MenuEntry::Identifier)
      .dynamicField("Pre", value::htmlType(), [](const MenuEntry& e) { return Value::html(e.Pre); })
      .dynamicField("Post", value::htmlType(),
                    [](const MenuEntry& e) { return Value::html(e.Post); })
      .field("Weight", &MenuEntry::Weight)
      .field("Parent", &MenuEntry::Parent)
      .dynamicField("Children", menuType(),
                    [](const MenuEntry& e) {
                      // An entry without children yields a null list that still has the menu type.
                      return e.Children.empty() ? Value::nullList(menuType())
                                                : menuValue(e.Children);
                    })
      .method("HasChildren", [](const MenuEntry& e) { return e.HasChildren(); })
      .method("KeyName", [](const MenuEntry& e) { return e.KeyName(); });
  for (const char* name : {"IsEqual", "IsSameResource"}) {
    value::Method m;
    m.name = name;
    // Taken as a flag here so that each method's closure keeps its own choice after the loop ends.
    const bool equal = std::string_view(name) == "IsEqual";
    m.params = {entryRefType()};
    m.results = {value::boolType()};
    m.call = [equal](const Value& self, std::span<const Value> args) -> base::Result<Value> {
      const MenuEntry* a = entryOf(self);
      const MenuEntry* b = args.empty() ? nullptr : entryOf(args[0]);
      if (!a || !b) return Value::boolean(false);
      return Value::boolean(equal ? a->IsEqual(*b) : a->IsSameResource(*b));
    };
    value::RecordBuilder<MenuEntry>().rawMethod(std::move(m));
  }
  menuMethod("ByWeight", {}, [](const Menu& m, std::span<const Value>) { return m.ByWeight(); });
  menuMethod("ByName", {}, [](const Menu& m, std::span<const Value>) { return m.ByName(); });
  menuMethod("Reverse", {}, [](const Menu& m, std::span<const Value>) { return m.Reverse(); });
  menuMethod("Limit", {value::intType()}, [](const Menu& m, std::span<const Value> a) {
    return m.Limit(a.empty() ? 0 : static_cast<int32_t>(a[0].unbox().intValue()));
  });
  menuMethod("Add", {entryRefType()}, [](const Menu& m, std::span<const Value> a) {
    const MenuEntry* e = a.empty() ? nullptr : entryOf(a[0]);
    // The bare pointer carries no ownership, so the new menu gets a copy of the entry. A null
    // entry returns the menu unchanged.
    return e ? m.Add(std::make_shared<MenuEntry>(*e)) : m;
  });
  currentMethod<Node>("IsMenuCurrent", nodeIsMenuCurrent);
  currentMethod<Node>("HasMenuCurrent", nodeHasMenuCurrent);
  // Pages get their own pair of functions, which compare menu entries where those for nodes
  // compare URLs.
  currentMethod<Page>("IsMenuCurrent", pageIsMenuCurrent);
  currentMethod<Page>("HasMenuCurrent", pageHasMenuCurrent);
  {
    value::Method m;
    m.name = "Menus";
    m.results = {value::mapOf(value::stringType(), entryRefType())};
    // Hands out the page's own entries, not the site's copies, so children attached during
    // assembly do not show here.
    m.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
      value::MapEntries e;
      if (auto* p = static_cast<Page*>(self.object())) {
        for (const auto& [k, entry] : pageMenus(*p))
          e.emplace(Value::string(k), value::refOf<MenuEntry>(entry));
      }
      return Value::map(value::mapOf(value::stringType(), entryRefType()), std::move(e));
    };
    value::RecordBuilder<Page>().rawMethod(std::move(m));
  }
  value::RecordBuilder<SiteInfo>().dynamicField(
      "Menus", value::mapOf(value::stringType(), menuType()),
      [](const SiteInfo& s) { return menusValue(s.Menus); });
}

}  // namespace vorn::vornlib
