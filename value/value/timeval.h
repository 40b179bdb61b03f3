// Time values: the platform's time type as a record type of the value model
// ("time.Time"), recognised by type identity, with the methods layouts call
// (.Format, .Unix, .Year, ...), and durations ("time.Duration").
#pragma once

#include "gotime/gotime.h"
#include "value/record.h"

namespace vorn::value {

const Type* timeType();
Value timeValue(const gotime::Time& t);
// True when v (after opening a box or following a reference) is a time value.
bool isTime(const Value& v);
// The time a time value holds; the zero time for other values.
gotime::Time timeOf(const Value& v);

template <>
struct Traits<gotime::Time> {
  static const Type* type() { return declareRecord<gotime::Time>("time.Time"); }
  static Value to(const gotime::Time& t) { return timeValue(t); }
  // The time as a record value over the object holding it (owner owns that object).
  static Value share(const gotime::Time& t, const std::shared_ptr<void>& owner) {
    return Value::record(timeType(), std::shared_ptr<void>(owner, const_cast<gotime::Time*>(&t)));
  }
  static base::Result<gotime::Time> from(const Value& v) {
    if (!isTime(v)) return base::Error("expected time.Time; found " + v.typeName());
    return timeOf(v);
  }
};

template <>
struct Traits<gotime::Duration> {
  static const Type* type() { return durationType(); }
  static Value to(gotime::Duration d) { return Value::duration(d.count()); }
  static base::Result<gotime::Duration> from(const Value& v) {
    Value u = v.unbox();
    if (!u.isInt()) return base::Error("expected time.Duration; found " + u.typeName());
    return gotime::Duration(u.intValue());
  }
};

}  // namespace vorn::value
