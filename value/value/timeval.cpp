/*
 * Builds the record type for points in time and the named integer types for durations, months and
 * weekdays, then converts between gotime::Time and values. A type is made on first request inside
 * a function-local static, so its members are registered once even if several threads ask
 * together. Conversions recognise a time by comparing its type pointer with timeType(), after
 * following a box or reference.
 */
#include "value/timeval.h"

namespace vorn::value {

namespace {

// The month keeps its number as an int-kind value, and String turns that number into the name on
// demand. The const_cast is needed because namedType returns a const pointer while addMethod
// changes the type.
const Type* monthType() {
  static const Type* t = [] {
    Type* m = const_cast<Type*>(namedType("time.Month", Kind::Int));
    Method s;
    s.name = "String";
    s.results = {stringType()};
    s.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
      return Value::string(gotime::MonthName(static_cast<gotime::Month>(self.intValue())));
    };
    m->addMethod(std::move(s));
    return m;
  }();
  return t;
}

const Type* weekdayType() {
  static const Type* t = [] {
    Type* w = const_cast<Type*>(namedType("time.Weekday", Kind::Int));
    Method s;
    s.name = "String";
    s.results = {stringType()};
    s.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
      return Value::string(gotime::WeekdayName(static_cast<gotime::Weekday>(self.intValue())));
    };
    w->addMethod(std::move(s));
    return w;
  }();
  return t;
}

// Each method rebuilds a Duration from the integer held in the value, so no object is stored
// behind it. The type is passed in because calling durationType() here would re-enter the static
// still being initialised.
void registerDurationMethods(Type* d) {
  auto add = [&](const char* name, const Type* result, std::function<Value(gotime::Duration)> fn) {
    Method m;
    m.name = name;
    m.results = {result};
    m.call = [fn](const Value& self, std::span<const Value>) -> base::Result<Value> {
      return fn(gotime::Duration(self.intValue()));
    };
    d->addMethod(std::move(m));
  };
  add("String", stringType(), [](gotime::Duration x) { return Value::string(x.String()); });
  add("Hours", float64Type(), [](gotime::Duration x) { return Value::float64(x.Hours()); });
  add("Minutes", float64Type(), [](gotime::Duration x) { return Value::float64(x.Minutes()); });
  add("Seconds", float64Type(), [](gotime::Duration x) { return Value::float64(x.Seconds()); });
  add("Nanoseconds", int64Type(), [](gotime::Duration x) { return Value::int64(x.count()); });
}

void registerTimeMembers() {
  using gotime::Time;
  RecordBuilder<Time> b;
  // Hidden fields: what deep equality compares.
  b.dynamicField("sec", int64Type(), [](const Time& t) { return Value::int64(t.Unix()); });
  // Traits<int32_t> publishes int, so this field is declared by hand to have the type int32.
  b.dynamicField("nsec", int32Type(),
                 [](const Time& t) { return Value::signedOf(int32Type(), t.Nanosecond()); });
  // The location is compared by address, so equal instants with different location objects differ
  // in this field.
  b.dynamicField("loc", uintptrType(), [](const Time& t) {
    return Value::unsignedOf(uintptrType(), reinterpret_cast<uintptr_t>(t.Location()));
  });
  b.method("Format", [](const Time& t, std::string layout) { return t.Format(layout); });
  b.method("String", [](const Time& t) { return t.String(); });
  b.method("Unix", [](const Time& t) { return t.Unix(); });
  b.method("UnixNano", [](const Time& t) { return t.UnixNano(); });
  b.method("IsZero", [](const Time& t) { return t.IsZero(); });
  // The cast picks the published type: Traits<int32_t> reports int to callers.
  b.method("Year", [](const Time& t) { return static_cast<int32_t>(t.Year()); });
  // Month and Weekday are raw methods because their result must carry the named type and its
  // String method. A signature returning int32_t would publish a plain int.
  b.rawMethod([] {
    Method m;
    m.name = "Month";
    m.results = {monthType()};
    m.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
      return Value::signedOf(monthType(), self.as<Time>()->Month());
    };
    return m;
  }());
  b.rawMethod([] {
    Method m;
    m.name = "Weekday";
    m.results = {weekdayType()};
    m.call = [](const Value& self, std::span<const Value>) -> base::Result<Value> {
      return Value::signedOf(weekdayType(), self.as<Time>()->Weekday());
    };
    return m;
  }());
  b.method("Day", [](const Time& t) { return static_cast<int32_t>(t.Day()); });
  b.method("Hour", [](const Time& t) { return static_cast<int32_t>(t.Hour()); });
  b.method("Minute", [](const Time& t) { return static_cast<int32_t>(t.Minute()); });
  b.method("Second", [](const Time& t) { return static_cast<int32_t>(t.Second()); });
  b.method("Nanosecond", [](const Time& t) { return static_cast<int32_t>(t.Nanosecond()); });
  b.method("YearDay", [](const Time& t) { return static_cast<int32_t>(t.YearDay()); });
  b.method("UTC", [](const Time& t) { return t.UTC(); });
  b.method("Local", [](const Time& t) { return t.Local(); });
  // The duration argument accepts any signed integer value, taken as a count of Duration's own
  // unit.
  b.method("Add", [](const Time& t, gotime::Duration d) { return t.Add(d); });
  b.method("Sub", [](const Time& t, Time u) { return t.Sub(u); });
  b.method("AddDate",
           [](const Time& t, int32_t y, int32_t m, int32_t d) { return t.AddDate(y, m, d); });
  b.method("Before", [](const Time& t, Time u) { return t.Before(u); });
  b.method("After", [](const Time& t, Time u) { return t.After(u); });
  b.method("Equal", [](const Time& t, Time u) { return t.Equal(u); });
  b.method("Truncate", [](const Time& t, gotime::Duration d) { return t.Truncate(d); });
  b.method("Round", [](const Time& t, gotime::Duration d) { return t.Round(d); });
}

}  // namespace

const Type* durationType() {
  static const Type* t = [] {
    Type* d = const_cast<Type*>(namedType("time.Duration", Kind::Int64));
    registerDurationMethods(d);
    return d;
  }();
  return t;
}

const Type* timeType() {
  // The type exists before its members: registering them mentions the type itself.
  static const Type* t = declareRecord<gotime::Time>("time.Time");
  // Member registration must avoid timeType(), which would re-enter this initialiser.
  // Traits<gotime::Time>::type() therefore goes through declareRecord, which by now finds the
  // type.
  static const bool members = (registerTimeMembers(), true);
  (void)members;
  return t;
}

// The time is copied into a new shared object, so the value does not depend on the lifetime of t.
Value timeValue(const gotime::Time& t) {
  return Value::record(timeType(), std::make_shared<gotime::Time>(t));
}

bool isTime(const Value& v) {
  Value u = indirect(v);
  return u.type() == timeType() && u.object() != nullptr;
}

// A mismatch and a real zero time give the same result, so call isTime first where the difference
// matters.
gotime::Time timeOf(const Value& v) {
  Value u = indirect(v);
  if (u.type() != timeType() || !u.object()) return gotime::Time();
  return *u.as<gotime::Time>();
}

}  // namespace vorn::value
