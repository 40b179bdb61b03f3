/*
 * Implements a node's parameter lookup and the lazily made scratchpad that templates write to.
 * Scratch operations take the lock for their whole access, so calls from several templates do not
 * interleave. Values are unboxed before storing, and Add, Set and SetInMap return empty text.
 */
#include "vornlib/node.h"

#include "coerce/coerce.h"
#include "helpers/helpers.h"
#include "vornlib/site.h"

namespace vorn::vornlib {

using value::Value;

Node::Node() { mutableData() = Value::anyMap(); }

base::Result<Value> Node::Param(const Value& key) const {
  auto k = coerce::ToStringE(key);
  if (!k.ok()) return k.status.error();
  // A node without a site yields an empty value, not an error.
  if (!Site) return Value();
  return Site->Params.lookup(k.value);
}

Scratch& Node::GetScratch() {
  // Concurrent first callers share one scratchpad, since the once guard lets a single one make it.
  scratchInit_.call([this] { scratch_ = std::make_unique<Scratch>(); });
  return *scratch_;
}

void Node::releaseScratch() {
  // Empties the scratchpad but keeps it, so references from GetScratch stay valid.
  if (scratch_) scratch_->Clear();
}

void Scratch::Clear() {
  std::map<std::string, Value> dropped;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Swapped out under the lock and destroyed after it is released, so destructors of held values
    // run without holding the mutex.
    dropped.swap(values_);
  }
}

base::Result<std::string> Scratch::Add(const std::string& key, const Value& v) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) {
    values_[key] = v.unbox();
    return std::string();
  }
  auto sum = helpers::DoArithmetic(it->second, v.unbox(), '+');
  // Returns before the assignment, so the old value survives a failed sum.
  if (!sum.ok()) return sum.error();
  it->second = sum.value();
  return std::string();
}

std::string Scratch::Set(const std::string& key, const Value& v) {
  std::lock_guard<std::mutex> lk(mu_);
  values_[key] = v.unbox();
  return std::string();
}

Value Scratch::Get(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = values_.find(key);
  return it == values_.end() ? Value() : it->second;
}

std::string Scratch::SetInMap(const std::string& key, const std::string& mapKey, const Value& v) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = values_.find(key);
  if (it == values_.end() || it->second.kind() != value::Kind::Map || it->second.isNull()) {
    it = values_.insert_or_assign(key, Value::anyMap()).first;
  }
  it->second.set(mapKey, v.unbox());
  return std::string();
}

Value Scratch::GetSortedMapValues(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return Value();
  const auto* entries = it->second.entries();
  if (!entries) return Value();
  // Map entries iterate in ascending key order.
  std::vector<Value> out;
  for (const auto& [k, x] : *entries) out.push_back(x);
  return Value::anyList(std::move(out));
}

}  // namespace vorn::vornlib
