/*
 * Exercises the value model end to end: type identity, boxed elements, map keys, deep equality,
 * record fields and methods, indirection, shared storage, wrapped functions and times. Several
 * tests walk a table of rows whose rule text is printed on failure, so a new case is usually one
 * more row. Tests that need record types first call registerTypes, registerNested or
 * registerHolder, which declare the types and then describe their fields through builders. Those
 * registrations last for the whole process and are guarded by function-local statics, so several
 * tests can ask for the same types in whatever order they run.
 */
#include "value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "value/record.h"
#include "value/timeval.h"

namespace vorn::value {
namespace {

// Left empty because only its type matters. No other test builds lists, references or maps over
// it, so the threads below are the first here to ask for those composite types.
struct TypeIdentityRecord {};

struct Author {
  std::string name;
};

// Holds its Author through a shared pointer, so that Author's Name can be looked up on a Post as a
// promoted field.
struct Post {
  std::string title;
  std::string secret;
  int64_t words = 0;
  std::shared_ptr<Author> author;
};

// The static's initialiser runs once per process, so later calls do not add the fields and methods
// a second time. Both types are declared before a builder runs, which lets Post refer to Author
// when it embeds it.
void registerTypes() {
  static bool done = [] {
    declareRecord<Author>("test.Author");
    declareRecord<Post>("test.Post");
    RecordBuilder<Author>().field("Name", &Author::name);
    // The lower-case name "secret" is what makes that field unexported. Upper and Fail belong to
    // the record itself, while Repeat is added with refMethod and is reachable only through a
    // reference. Fail returns a Result, so its error travels back through callMethod.
    RecordBuilder<Post>()
        .field("Title", &Post::title)
        .field("secret", &Post::secret)
        .field("Words", &Post::words)
        .embed<Author>("Author", [](const Post& p) { return p.author; })
        .method("Upper",
                [](const Post& p) {
                  std::string s = p.title;
                  // The cast to unsigned char matters: toupper is undefined for a negative
                  // argument, which a byte above 127 would become where char is signed.
                  for (auto& c : s)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                  return s;
                })
        .method("Fail",
                [](const Post&) -> base::Result<std::string> { return base::Error("boom"); })
        .refMethod("Repeat", [](const Post& p, int32_t n) {
          std::string s;
          // A count of zero or less leaves the text empty.
          for (int i = 0; i < n; ++i) s += p.title;
          return s;
        });
    return true;
  }();
  (void)done;
}

TEST(Types, IdentityFollowsWidthNameAndStructure) {
  struct Row {
    const char* rule;
    Value a, b;
    bool same;
  };
  std::vector<Row> rows = {
      {"widths differ", Value::int64(1), Value::integer(1), false},
      {"trusted html is not a string", Value::html("x"), Value::string("x"), false},
      {"same width same type", Value::integer(3), Value::integer(4), true},
      {"lists of any share a type", Value::anyList(), Value::anyList({Value::string("a")}), true},
      {"list element types differ", Value::anyList(), Value::stringList({}), false},
  };
  for (const auto& r : rows) {
    // Compares the type pointers, not the display names, because identity of types is identity of
    // the Type objects.
    EXPECT_EQ(r.a.type() == r.b.type(), r.same) << r.rule;
  }
  // Composite types are interned: asking again, or from other threads, gives the same type.
  const Type* rec = declareRecord<TypeIdentityRecord>("test.TypeIdentity");
  std::vector<std::thread> askers;
  // Sized before the threads start, so each one writes its own slot without a lock and the storage
  // never moves under them.
  std::vector<const Type*> seen(24);
  for (size_t i = 0; i < seen.size(); ++i) {
    askers.emplace_back([&seen, i, rec] {
      // The 24 threads split into three groups of eight by i % 3, so eight of them compete to
      // intern each of the three composite types.
      const Type* t = i % 3 == 0 ? listOf(rec) : i % 3 == 1 ? refTo(rec) : mapOf(stringType(), rec);
      seen[i] = t;
    });
  }
  // Joining orders the threads' writes before the reads below; seen must not be read earlier.
  for (auto& t : askers) t.join();
  for (size_t i = 0; i < seen.size(); ++i) {
    // Repeats the thread's choice for the same i, now on the main thread. For i = 4 the remainder
    // is 1, so both sides ask for refTo(rec).
    const Type* again = i % 3 == 0   ? listOf(rec)
                        : i % 3 == 1 ? refTo(rec)
                                     : mapOf(stringType(), rec);
    EXPECT_EQ(seen[i], again) << i;
  }
  EXPECT_EQ(listOf(rec)->displayName(), "[]test.TypeIdentity");
  EXPECT_EQ(refTo(rec)->displayName(), "*test.TypeIdentity");
  // The key type is part of a map type's identity, even when the element types agree.
  EXPECT_NE(mapOf(stringType(), rec), mapOf(intType(), rec));
  EXPECT_EQ(mapOf(intType(), rec)->displayName(), "map[int]test.TypeIdentity");
  EXPECT_EQ(listOf(stringType())->displayName(), "[]string");
  EXPECT_EQ(mapOf(stringType(), anyType())->displayName(), "map[string]interface {}");
  EXPECT_EQ(htmlType()->displayName(), "template.HTML");
}

TEST(Values, ElementsOfAnyContainersAreBoxes) {
  // The two elements have different types, which the list can hold because its element type is
  // abstract.
  Value l = Value::anyList({Value::string("a"), Value::int64(2)});
  Value e = l.index(1);
  EXPECT_TRUE(e.isBox());
  // The box reports the abstract type, while the element inside keeps the int64 type it was stored
  // with.
  EXPECT_EQ(e.type(), anyType());
  EXPECT_EQ(e.unbox().type(), int64Type());
  EXPECT_EQ(e.unbox().intValue(), 2);

  Value m = Value::anyMap();
  m.set("k", Value::string("v"));
  EXPECT_TRUE(m.lookup("k").isBox());
  EXPECT_EQ(m.lookup("k").unbox().str(), "v");
  // A missing key gives the absent value and not an empty box, so a caller can tell "no entry"
  // from "an entry holding nil".
  EXPECT_TRUE(m.lookup("missing").absent());

  Value s = Value::stringList({"x"});
  // The element type here is the concrete string type, so index returns the element without a box.
  EXPECT_FALSE(s.index(0).isBox());
}

TEST(Values, MapsIterateInKeyOrder) {
  Value m = Value::anyMap();
  // Inserted out of order on purpose, so the result "abc" can come only from the map's own
  // ordering.
  for (const char* k : {"b", "a", "c"}) m.set(k, Value::boolean(true));
  std::string order;
  for (const auto& [k, v] : *m.entries()) order += k.str();
  EXPECT_EQ(order, "abc");
}

// Keys keep their type: equal values of different types are different entries, and a lookup
// finds only the entry of its own type. A NaN key is always a new entry and is never found.
TEST(Values, MapKeysKeepTypeIdentity) {
  // The key type is abstract, which lets keys of several types share one map.
  Value m = Value::map(mapOf(anyType(), anyType()));
  struct Row {
    const char* rule;
    Value key;
  };
  std::vector<Row> rows = {
      {"platform int", Value::integer(1)},
      {"int64", Value::int64(1)},
      {"uint64", Value::uint64(1)},
      {"float64", Value::float64(1)},
      {"string", Value::string("a")},
      {"trusted html", Value::html("a")},
      {"trusted url", Value::stringOf(urlType(), "a")},
  };
  // Stores the row's index as the value. If two keys were taken as equal, the later set would
  // overwrite the earlier, leaving fewer entries than rows and a wrong index on lookup.
  for (size_t i = 0; i < rows.size(); ++i) m.set(rows[i].key, Value::integer(int32_t(i)));
  ASSERT_EQ(m.len(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    Value got = m.lookup(rows[i].key).unbox();
    ASSERT_TRUE(got.present()) << rows[i].rule;
    EXPECT_EQ(got.intValue(), int64_t(i)) << rows[i].rule;
  }
  EXPECT_EQ(m.lookup("a").unbox().intValue(), 4);  // a text key is a plain string
  // Value::integer takes an int32_t but makes the platform int type. An int32 key of 1 therefore
  // matches none of the int, int64, uint64 and float64 entries that also hold 1.
  EXPECT_TRUE(m.lookup(Value::signedOf(int32Type(), 1)).absent());

  Value f = Value::map(mapOf(float64Type(), anyType()));
  f.set(Value::float64(NAN), Value::string("n1"));
  f.set(Value::float64(1.5), Value::string("x"));
  f.set(Value::float64(NAN), Value::string("n2"));
  f.set(Value::float64(-2), Value::string("y"));
  // Both NaN keys get an entry of their own, so together with 1.5 and -2 there are four.
  EXPECT_EQ(f.len(), 4u);
  EXPECT_TRUE(f.lookup(Value::float64(NAN)).absent());
  // Ordinary keys must stay findable with NaN keys in the same map, since a NaN that upset the
  // ordering could send the search down the wrong branch. The text is read straight through the
  // box here.
  EXPECT_EQ(f.lookup(Value::float64(1.5)).str(), "x");
  EXPECT_EQ(f.lookup(Value::float64(-2)).str(), "y");
  Value g = Value::map(mapOf(float64Type(), anyType()));
  // Re-inserting entry by entry keeps both NaN entries, so g has the same size as f and the
  // inequality below cannot be blamed on the length.
  for (const auto& [k, v] : *f.entries()) g.set(k, v);
  EXPECT_EQ(g.len(), 4u);
  EXPECT_FALSE(deepEqual(f, g));  // no NaN key of one map is found in the other
  // Here both arguments are the same container, which counts as equal even though its NaN keys
  // cannot be looked up.
  EXPECT_TRUE(deepEqual(f, f));
}

TEST(DeepEqual, Cases) {
  Value cyc = Value::anyList();
  cyc.append(Value::string("x"));
  Value cyc2 = Value::anyList();
  cyc2.append(Value::string("x"));
  // Make each list contain itself.
  cyc.mutableItems()->push_back(cyc);
  // Copying a Value copies the pointer to its list, not the items. The pushed copy therefore leads
  // back to the same list, whose items are now "x" and itself.
  cyc2.mutableItems()->push_back(cyc2);
  struct Row {
    const char* rule;
    Value a, b;
    bool eq;
  };
  registerTypes();
  // Makes a fresh Post and Author on each call, so rows expected to be equal can pass only by
  // comparing contents, never because two pointers match.
  auto post = [](const char* title, const char* author) {
    auto p = std::make_shared<Post>();
    p->title = title;
    p->author = std::make_shared<Author>(Author{author});
    return refOf<Post>(p);
  };
  // In the cyclic row, "x" equals "x", then the second items lead back to the pair cyc and cyc2.
  // That pair is already being compared, so it counts as equal and the walk ends with true.
  std::vector<Row> rows = {
      {"records through references, same fields", post("a", "x"), post("a", "x"), true},
      {"records through references, other fields", post("a", "x"), post("b", "x"), false},
      {"records through references, other embedded fields", post("a", "x"), post("a", "y"), false},
      {"two absent values", Value(), Value(), true},
      {"absent and a value", Value(), Value::integer(0), false},
      {"same texts in lists of any", Value::anyList({Value::string("a"), Value::string("b")}),
       Value::anyList({Value::string("a"), Value::string("b")}), true},
      {"null list vs empty list", Value::nullList(listOf(anyType())), Value::anyList(), false},
      {"two null lists", Value::nullList(listOf(anyType())), Value::nullList(listOf(anyType())),
       true},
      {"nan equals nothing", Value::float64(NAN), Value::float64(NAN), false},
      {"different widths", Value::int64(1), Value::integer(1), false},
      {"cyclic lists terminate", cyc, cyc2, true},
  };
  for (const auto& r : rows) EXPECT_EQ(deepEqual(r.a, r.b), r.eq) << r.rule;
  // Shared containers that hold themselves are never freed: break the cycles.
  rows.clear();
  // The items hold a reference to the very list they belong to, so letting go of the local
  // variables alone would leave its count at one. Clearing the items drops that last reference.
  cyc.mutableItems()->clear();
  cyc2.mutableItems()->clear();
}

// Values nested far deeper than any stack allows recursion for compare and free without crashing.
TEST(DeepEqual, DeepValuesCompareAndFree) {
  constexpr int kDepth = 100'000;
  // Wraps the leaf one level at a time, from the inside out. The leaf ends up at the very bottom,
  // so a and c differ only after all 100,000 levels have been walked.
  auto nest = [](Value leaf, bool asMap) {
    Value v = leaf;
    for (int i = 0; i < kDepth; ++i) {
      if (asMap) {
        Value m = Value::anyMap();
        // Storing v copies only its pointer to the inner container, so building a deep value takes
        // time in proportion to its depth.
        m.set("k", v);
        v = m;
      } else {
        v = Value::anyList({v});
      }
    }
    return v;
  };
  // The freeing half of the test has no assertion of its own: a, b and c are destroyed at the end
  // of each pass, and recursion there would overflow the stack.
  for (bool asMap : {false, true}) {
    Value a = nest(Value::string("x"), asMap);
    Value b = nest(Value::string("x"), asMap);
    Value c = nest(Value::string("y"), asMap);
    EXPECT_TRUE(deepEqual(a, b)) << asMap;
    EXPECT_FALSE(deepEqual(a, c)) << asMap;
  }
}

TEST(Records, FieldsMethodsAndEmbedding) {
  registerTypes();
  auto p = std::make_shared<Post>();
  p->title = "Hi";
  p->author = std::make_shared<Author>();
  p->author->name = "Ann";
  Value ref = refOf(p);
  EXPECT_EQ(ref.typeName(), "*test.Post");

  auto title = ref.field("Title");
  ASSERT_TRUE(title.found);
  EXPECT_EQ(title.value.str(), "Hi");
  // An unexported field is reported through the hidden flag, which lets a caller tell it from a
  // name that does not exist.
  EXPECT_TRUE(ref.field("secret").hidden);
  // Post registers no field called Name; the lookup goes on into the embedded Author and returns
  // its text.
  auto promoted = ref.field("Name");
  ASSERT_TRUE(promoted.found);
  EXPECT_EQ(promoted.value.str(), "Ann");
  EXPECT_FALSE(ref.field("Nope").found);

  const Method* up = ref.method("Upper");
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(ref.callMethod(*up, {}).value().str(), "HI");
  const Method* fail = ref.method("Fail");
  ASSERT_NE(fail, nullptr);
  // That a method can fail is known from its description before it is called, because the wrapped
  // lambda returns a Result.
  EXPECT_TRUE(fail->returnsError());
  EXPECT_EQ(ref.callMethod(*fail, {}).error().message(), "boom");

  // Reference-only methods: visible through the reference, hidden on a boxed record.
  EXPECT_NE(ref.method("Repeat"), nullptr);
  // recordOf gives the record itself and not a reference, and putting it in a box does not make it
  // addressable. Repeat therefore drops out of its method set.
  Value boxed = Value::box(anyType(), recordOf(p));
  EXPECT_EQ(boxed.unbox().method("Repeat"), nullptr);
  Value args[] = {Value::integer(2)};
  EXPECT_EQ(ref.callMethod(*ref.method("Repeat"), args).value().str(), "HiHi");
}

// Records two levels deep, to look promoted fields up through embedded references that may
// be null: Outer embeds Mid and Side, Mid embeds Core.
struct Core {
  std::string name, label;
};
// Its both shares a name and a depth with the one in Side, which sets up the ambiguous rows. The
// name in Core lies one level deeper than the one in Side, which sets up the shadowing rows.
struct Mid {
  std::string tag, both;
  std::shared_ptr<Core> core;
};
struct Side {
  std::string name, both;
};
struct Outer {
  std::string title;
  std::shared_ptr<Mid> mid;
  std::shared_ptr<Side> side;
};
// Its own member is left unregistered at first, so that Name is initially answered by the embedded
// Side.
struct LateOuter {
  std::string own;
  std::shared_ptr<Side> side;
};

void registerNested() {
  static bool done = [] {
    declareRecord<Core>("test.Core");
    declareRecord<Mid>("test.Mid");
    declareRecord<Side>("test.Side");
    declareRecord<Outer>("test.Outer");
    declareRecord<LateOuter>("test.LateOuter");
    RecordBuilder<Core>().field("Name", &Core::name).field("Label", &Core::label);
    RecordBuilder<Mid>()
        .field("Tag", &Mid::tag)
        .field("Both", &Mid::both)
        .embed<Core>("Core", [](const Mid& m) { return m.core; });
    RecordBuilder<Side>().field("Name", &Side::name).field("Both", &Side::both);
    RecordBuilder<Outer>()
        .field("Title", &Outer::title)
        .embed<Mid>("Mid", [](const Outer& o) { return o.mid; })
        .embed<Side>("Side", [](const Outer& o) { return o.side; });
    RecordBuilder<LateOuter>().embed<Side>("Side", [](const LateOuter& o) { return o.side; });
    return true;
  }();
  (void)done;
}

TEST(Records, PromotedFieldsThroughNullAndSharedEmbeddings) {
  registerNested();
  enum Shape { kFull, kNoMid, kNoSide, kNoCore };
  // Builds an Outer with one pointer left null according to the shape. Without Mid there is no
  // Core either, since Core is reached only through Mid.
  auto make = [](Shape shape) {
    auto o = std::make_shared<Outer>();
    o->title = "title";
    if (shape != kNoMid) {
      o->mid = std::make_shared<Mid>(Mid{"mid-tag", "mid-both", nullptr});
      if (shape != kNoCore) o->mid->core = std::make_shared<Core>(Core{"core-name", "core-label"});
    }
    if (shape != kNoSide) o->side = std::make_shared<Side>(Side{"side-name", "side-both"});
    return o;
  };
  struct Row {
    Shape shape;
    const char* name;
    const char* want;  // the value found; null when none is
    bool nilEmbedded;  // a null embedded reference on the way holds the name
    bool ambiguous;
  };
  // The nilEmbedded flag is independent of the outcome: with Core null, Name is still found in
  // Side and the flag is set as well. It covers names the null record itself declares: a null Mid
  // sets it for Tag, but not for Label, which lies one level further down in Core.
  const Row rows[] = {
      {kFull, "Title", "title", false, false},
      {kFull, "Tag", "mid-tag", false, false},
      {kNoMid, "Tag", nullptr, true, false},
      {kNoSide, "Tag", "mid-tag", false, false},
      // The shallower field wins; with it behind a null, the deeper one is found.
      {kFull, "Name", "side-name", false, false},
      {kNoCore, "Name", "side-name", true, false},
      {kNoSide, "Name", "core-name", true, false},
      {kFull, "Label", "core-label", false, false},
      {kNoCore, "Label", nullptr, true, false},
      {kNoMid, "Label", nullptr, false, false},
      // Two fields of one name at one depth: neither, unless one of them is behind a null.
      {kFull, "Both", nullptr, false, true},
      {kNoMid, "Both", "side-both", true, false},
      {kNoSide, "Both", "mid-both", true, false},
      {kFull, "Missing", nullptr, false, false},
  };
  // Twice over, shapes mixed: what one lookup learned must not answer a record of another shape.
  for (int round = 0; round < 2; ++round) {
    for (const auto& r : rows) {
      const Value v = refOf(make(r.shape));
      const auto got = v.field(r.name);
      const std::string what = std::string(r.name) + " in shape " + std::to_string(r.shape);
      // Asserted rather than expected, because the text of a value that was not found would mean
      // nothing in the checks below.
      ASSERT_EQ(got.found, r.want != nullptr) << what;
      if (r.want) {
        EXPECT_EQ(got.value.str(), r.want) << what;
      }
      EXPECT_EQ(got.nilEmbedded, r.nilEmbedded) << what;
      EXPECT_EQ(got.ambiguous, r.ambiguous) << what;
    }
  }
  // A field registered later shadows the promoted one from then on.
  auto late = std::make_shared<LateOuter>(LateOuter{"own", std::make_shared<Side>(Side{"n", "b"})});
  EXPECT_EQ(refOf(late).field("Name").value.str(), "n");
  // Changes the type after a lookup of Name has already been answered from Side. An answer
  // remembered from that lookup must not survive, and the new field wins because it lies at a
  // shallower depth.
  RecordBuilder<LateOuter>().field("Name", &LateOuter::own);
  EXPECT_EQ(refOf(late).field("Name").value.str(), "own");
}

TEST(Indirect, FollowsReferencesAndBoxes) {
  registerTypes();
  bool isNil = false;
  // A null reference still carries its type, so the result can be told from an absent value.
  Value nullRef = Value::reference(refTo(recordType<Post>()), nullptr);
  indirect(Value::box(anyType(), nullRef), &isNil);
  EXPECT_TRUE(isNil);
  Value v = indirect(Value::box(anyType(), Value::string("s")), &isNil);
  // The flag was true from the call before, so this also shows that indirect clears it and does
  // not only set it.
  EXPECT_FALSE(isNil);
  EXPECT_EQ(v.type(), stringType());
}

TEST(Indirect, StopsAtTheFirstValueThatIsNeitherABoxNorAReference) {
  registerTypes();
  auto post = std::make_shared<Post>();
  post->title = "a title long enough to be shared";
  const Value ref = refOf(post);
  const Value nullRef = Value::reference(refTo(recordType<Post>()), nullptr);
  // A reference to a plain integer has no record behind it; following it gives the value kept in
  // the cell.
  const Value cell = Value::referenceToValue(Value::integer(7));
  // The longest chain here is the boxed reference to a boxed value: open the box, follow the
  // reference to its cell, open the box in the cell, then follow the reference to the Post. The
  // absent value is neither a box nor a reference, so it comes back unchanged with isNil false.
  struct Row {
    const char* rule;
    Value in;
    const Type* type;  // of the result
    bool isNil;
    bool addressable;
  } rows[] = {
      {"plain value", Value::string("s"), stringType(), false, false},
      {"box", Value::box(anyType(), Value::string("s")), stringType(), false, false},
      {"reference to a record", ref, recordType<Post>(), false, true},
      {"boxed reference", Value::box(anyType(), ref), recordType<Post>(), false, true},
      {"reference to a cell", cell, intType(), false, true},
      {"reference to a cell holding a reference", Value::referenceToValue(ref), recordType<Post>(),
       false, true},
      {"boxed reference to a boxed value",
       Value::box(anyType(), Value::referenceToValue(Value::box(anyType(), ref))),
       recordType<Post>(), false, true},
      {"null reference", nullRef, refTo(recordType<Post>()), true, false},
      {"boxed null reference", Value::box(anyType(), nullRef), refTo(recordType<Post>()), true,
       false},
      {"empty box", Value::box(anyType(), Value()), anyType(), true, false},
      {"absent", Value(), nullptr, false, false},
  };
  for (const auto& r : rows) {
    // Starts as the opposite of what is expected, so a call that left the flag untouched would
    // fail the row.
    bool isNil = !r.isNil;
    const Value got = indirect(r.in, &isNil);
    EXPECT_EQ(got.type(), r.type) << r.rule;
    EXPECT_EQ(isNil, r.isNil) << r.rule;
    EXPECT_EQ(got.addressable(), r.addressable) << r.rule;
    if (r.type == recordType<Post>()) {
      // The result must point at the original Post and not at a copy of it.
      EXPECT_EQ(got.object(), post.get()) << r.rule;
      EXPECT_EQ(got.field("Title").value.str(), post->title) << r.rule;
    }
  }
  EXPECT_EQ(indirect(cell).intValue(), 7);
}

// Records whose fields share their storage: a long text or a time is read in place only where
// what owns the record is known, and the value then keeps it alive.
struct PartRec {
  std::string partText;
  gotime::Time when;
};
struct OwnRec {
  std::string ownText;
};
struct LooseRec {
  std::string looseText;
};
// Covers three ways to reach an inner record: part lies inside the holder and shares its lifetime,
// own has an owner of its own, and loose is a bare pointer that owns nothing.
struct Holder {
  std::string body;
  std::string label;
  PartRec part;
  std::shared_ptr<OwnRec> own;
  LooseRec* loose = nullptr;  // lives elsewhere
};

void registerHolder() {
  static bool done = [] {
    declareRecord<PartRec>("test.PartRec");
    declareRecord<OwnRec>("test.OwnRec");
    declareRecord<LooseRec>("test.LooseRec");
    declareRecord<Holder>("test.Holder");
    RecordBuilder<PartRec>().field("PartText", &PartRec::partText).field("When", &PartRec::when);
    RecordBuilder<OwnRec>().field("OwnText", &OwnRec::ownText);
    RecordBuilder<LooseRec>().field("LooseText", &LooseRec::looseText);
    // Body is an ordinary std::string member, but textField gives its values the HTML string type.
    RecordBuilder<Holder>()
        .textField("Body", htmlType(), &Holder::body)
        .field("Label", &Holder::label)
        .embedPart<PartRec>("Part", [](const Holder& h) -> const PartRec& { return h.part; })
        .embed<OwnRec>("Own", [](const Holder& h) { return h.own; })
        .embed<LooseRec>("Loose", [](const Holder& h) {
          // This shared_ptr constructor takes its ownership from the first argument, which is
          // empty. The pointer is usable but has no owner, so a text read through it has to be
          // copied.
          return std::shared_ptr<LooseRec>(std::shared_ptr<LooseRec>(), h.loose);
        });
    return true;
  }();
  (void)done;
}

TEST(Records, SharedFieldsKeepWhatHoldsThem) {
  registerHolder();
  // Must be longer than the 14 bytes a value stores in itself; otherwise the text would be copied
  // and no row could show sharing.
  const std::string longText = "a text longer than what a value holds in itself";
  const gotime::Time when = gotime::Date(2020, 9, 20, 3, 3, 0, 0, gotime::UTC());
  // The flags shared and keepsHolder differ for OwnText: the value reads that text in place but
  // keeps only the OwnRec alive, so the Holder can still be freed.
  struct Row {
    const char* rule;
    const char* field;
    bool owned;        // the holder is reached through a reference that owns it
    const Type* type;  // of the field's value
    bool shared;       // the value reads the holder's storage in place
    bool keepsHolder;  // and keeps the holder alive
  } rows[] = {
      {"text field", "Body", true, htmlType(), true, true},
      {"string member", "Label", true, stringType(), true, true},
      {"promoted from a part", "PartText", true, stringType(), true, true},
      {"time in a part", "When", true, nullptr, true, true},
      {"promoted from an embedded record of its own", "OwnText", true, stringType(), true, false},
      {"promoted from a record that lives elsewhere", "LooseText", true, stringType(), false,
       false},
      {"borrowed holder", "Body", false, htmlType(), false, false},
      {"part of a borrowed holder", "PartText", false, stringType(), false, false},
  };
  for (const auto& r : rows) {
    // Each text gets a prefix of its own, so a lookup that returned the wrong member would show up
    // as a wrong text.
    auto loose = std::make_unique<LooseRec>(LooseRec{"loose: " + longText});
    auto h = std::make_shared<Holder>();
    h->body = "body: " + longText;
    h->label = "label: " + longText;
    h->part = PartRec{"part: " + longText, when};
    h->own = std::make_shared<OwnRec>(OwnRec{"own: " + longText});
    h->loose = loose.get();
    // Stays null for the row When, which names none of the texts listed below; that row compares
    // object addresses instead.
    const std::string* source = nullptr;
    // A copy, because it is compared again after the holder is released, when source may point to
    // freed memory.
    std::string want;
    for (auto [name, text] : {std::pair{"Body", &h->body},
                              {"Label", &h->label},
                              {"PartText", &h->part.partText},
                              {"OwnText", &h->own->ownText},
                              {"LooseText", &h->loose->looseText}}) {
      if (std::string_view(r.field) == name) source = text, want = *text;
    }
    // A row that is not owned passes a shared_ptr with an address but no owner. The lookup then
    // finds the same fields but has nothing to keep alive, so it copies the text.
    FieldLookup got =
        (r.owned ? refOf(h) : refOf(std::shared_ptr<Holder>(std::shared_ptr<Holder>(), h.get())))
            .field(r.field);
    ASSERT_TRUE(got.found) << r.rule;
    if (r.type == nullptr) {
      ASSERT_TRUE(isTime(got.value)) << r.rule;
      // Equal addresses show that the time is read inside the holder's part and was not copied
      // out.
      EXPECT_EQ(got.value.object() == &h->part.when, r.shared) << r.rule;
    } else {
      EXPECT_EQ(got.value.type(), r.type) << r.rule;
      EXPECT_EQ(got.value.str(), want) << r.rule;
      // Compares the addresses of the bytes, since equal text alone would not tell a shared
      // reading from a copy.
      EXPECT_EQ(got.value.str().data() == source->data(), r.shared) << r.rule;
    }
    // Everything else lets go: the value still reads what it read.
    std::weak_ptr<Holder> alive = h;
    // After this only the looked-up value can still hold the Holder, so the weak pointer tells
    // whether it does.
    h.reset();
    loose.reset();
    EXPECT_EQ(!alive.expired(), r.keepsHolder) << r.rule;
    if (r.type == nullptr) {
      EXPECT_TRUE(timeOf(got.value).Equal(when)) << r.rule;
    } else {
      EXPECT_EQ(got.value.str(), want) << r.rule;
    }
  }
  // A short text is copied into the value whatever holds it.
  auto h = std::make_shared<Holder>();
  // Five bytes fit in the value itself, so its text has a different address although the holder
  // has an owner.
  h->body = "short";
  const Value v = refOf(h).field("Body").value;
  EXPECT_NE(v.str().data(), h->body.data());
  EXPECT_EQ(v.str(), "short");
}

TEST(Funcs, WrappedCallablesConvertArguments) {
  Value f = makeFunc([](std::string a, int32_t n) { return a + std::to_string(n); });
  const Func* fn = f.funcData();
  ASSERT_NE(fn, nullptr);
  // The parameter types are worked out from the lambda's own signature, where int32_t stands for
  // the platform int.
  ASSERT_EQ(fn->params.size(), 2u);
  EXPECT_EQ(fn->params[1], intType());
  Value args[] = {Value::string("n="), Value::integer(4)};
  EXPECT_EQ(fn->call(args).value().str(), "n=4");
  EXPECT_EQ(f.typeName(), "func(string, int) string");
}

}  // namespace
}  // namespace vorn::value

#include "value/timeval.h"

namespace vorn::value {
namespace {

TEST(Times, RecognisedByIdentityWithTemplateMethods) {
  gotime::Time t = gotime::Date(2015, 3, 4, 5, 6, 7, 0, gotime::UTC());
  Value v = timeValue(t);
  EXPECT_TRUE(isTime(Value::box(anyType(), v)));
  EXPECT_EQ(v.typeName(), "time.Time");
  const Method* f = v.method("Format");
  ASSERT_NE(f, nullptr);
  // The layout is written as the reference date, 2 January 2006, in the wanted form. With year,
  // month and day in that order, 4 March 2015 becomes "2015-03-04".
  Value layout[] = {Value::string("2006-01-02")};
  EXPECT_EQ(v.callMethod(*f, layout).value().str(), "2015-03-04");
  EXPECT_EQ(v.callMethod(*v.method("Unix"), {}).value().intValue(), t.Unix());
  EXPECT_TRUE(deepEqual(timeValue(t), timeValue(t)));
  EXPECT_FALSE(deepEqual(timeValue(t), timeValue(t.Add(gotime::Second))));
  // An absent value reads as the zero time, so a caller can test IsZero instead of checking for
  // presence first.
  EXPECT_TRUE(timeOf(Value()).IsZero());

  // A method found through a reference to a plain value runs on the value.
  Value ref = Value::referenceToValue(Value::duration(1'000'000'000));
  // The type of ref is a reference, yet String is found on the duration it leads to. The call
  // follows the reference first, so 1,000,000,000 nanoseconds print as "1s".
  const Method* str = ref.method("String");
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(ref.callMethod(*str, {}).value().str(), "1s");
}

}  // namespace
}  // namespace vorn::value
