// The template interface: the site model's records registered with the
// value model under the names layouts use (Page, Node, SiteInfo, Pages,
// Scratch, File, VornInfo, ...). Only reading operations are registered;
// the scratchpad's writers return an empty text.
#pragma once

#include <memory>

#include "value/value.h"

namespace vorn::vornlib {

class Page;
class Node;
struct SiteInfo;
class Pages;
class WeightedPages;

// Registers every record type once (called by ensureStarted).
void registerRecords();

// Template values of the site model's objects. A page value refers to the
// page; node and site values refer to objects the caller keeps alive for the
// duration of the template execution.
value::Value pageValue(const std::shared_ptr<Page>& p);
value::Value nodeValue(Node& n);
value::Value siteInfoValue(SiteInfo& s);
value::Value pagesValue(const Pages& p);
// The same list, its entries holding the list's storage instead of each page: for a list one
// thread reads (a pager's chunk), whose pages other threads read at the same time (their
// reference counts would go back and forth between the processors).
value::Value pagesValueOverList(const Pages& p);
// The same list as pagesValue(w.Pages()), made without the intermediate list.
value::Value pagesValue(const WeightedPages& w);
// The pages of a template value (a page list or a list of pages).
base::Result<Pages> pagesFromValue(const value::Value& v);

}  // namespace vorn::vornlib
