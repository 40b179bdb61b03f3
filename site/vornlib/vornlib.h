// The site model and build pipeline. Files by concern:
//   site.h / site.cpp          the site, its information and build sequence
//   pools.h / pools.cpp        the reading and conversion pools
//   handlers.h / handlers.cpp  the content handlers and their registry
//   page.h                     the page record (page.cpp, page_content.cpp,
//                              page_paths.cpp)
//   node.h / node.cpp          the node and the scratchpad
//   pages.h / pages.cpp        page lists and their orders
//   pagecache.h / pagecache.cpp the sorted-list cache
//   permalinks.h               permalink patterns
//   vorninfo.h                 build information
//   records.h                  the template interface (record types)
//   render_stages.h            the stages of the render road
#pragma once

#include "vornlib/handlers.h"
#include "vornlib/node.h"
#include "vornlib/page.h"
#include "vornlib/pagecache.h"
#include "vornlib/pages.h"
#include "vornlib/permalinks.h"
#include "vornlib/pools.h"
#include "vornlib/records.h"
#include "vornlib/render_stages.h"
#include "vornlib/site.h"
#include "vornlib/vorninfo.h"
