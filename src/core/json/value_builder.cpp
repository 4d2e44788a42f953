#include "core/json/value_builder.h"

#include <exception>
#include <functional>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/json/parse_message.h"

namespace orvantis::json {

namespace {

using json_t = nlohmann::ordered_json;
using object_t = json_t::object_t;  // a vector of (key, value) pairs

// Objects up to this many keys are searched key by key; larger ones get an index.
constexpr size_t kIndexFrom = 16;

std::string_view key_at(const object_t& obj, size_t pos) { return (obj.begin() + pos)->first; }

}  // namespace

// The positions of an open object's keys, hashed by the keys they hold. The
// object stays at one address while it is open; its vector may grow.
class ValueBuilder::KeyIndex {
 public:
  explicit KeyIndex(const object_t& obj) : positions_(2 * obj.size(), Hash{&obj}, Equal{&obj}) {
    for (size_t i = 0; i < obj.size(); ++i) positions_.insert(i);
  }

  // Indexes the key at `pos`; gives the position of an earlier equal key if
  // there is one (the new one is then left out), else `pos`.
  size_t add(size_t pos) { return *positions_.insert(pos).first; }

 private:
  struct Hash {
    const object_t* obj;
    size_t operator()(size_t pos) const { return std::hash<std::string_view>{}(key_at(*obj, pos)); }
  };
  struct Equal {
    const object_t* obj;
    bool operator()(size_t a, size_t b) const { return key_at(*obj, a) == key_at(*obj, b); }
  };
  std::unordered_set<size_t, Hash, Equal> positions_;
};

ValueBuilder::ValueBuilder() = default;
ValueBuilder::~ValueBuilder() = default;

json_t* ValueBuilder::place(json_t v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Open& o = open_.back();
  if (o.container->is_array()) {
    auto& array = o.container->get_ref<json_t::array_t&>();
    array.push_back(std::move(v));
    return &array.back();
  }
  *o.slot = std::move(v);
  return o.slot;
}

void ValueBuilder::value(json_t v) { place(std::move(v)); }

void ValueBuilder::begin_object() { open_.push_back(Open{place(json_t::object()), nullptr, nullptr}); }

void ValueBuilder::begin_array() { open_.push_back(Open{place(json_t::array()), nullptr, nullptr}); }

void ValueBuilder::end_object() { open_.pop_back(); }

void ValueBuilder::end_array() { open_.pop_back(); }

void ValueBuilder::key(std::string_view k) {
  Open& o = open_.back();
  auto& obj = o.container->get_ref<object_t&>();
  if (!o.index) {
    for (auto& member : obj) {
      if (member.first == k) {
        o.slot = &member.second;
        return;
      }
    }
  }
  // The vector's own emplace_back: ordered_map's emplace would search again.
  obj.emplace_back(std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple());
  size_t pos = obj.size() - 1;
  if (o.index) {
    const size_t first = o.index->add(pos);
    if (first != pos) {
      obj.pop_back();
      pos = first;
    }
  } else if (obj.size() == kIndexFrom) {
    o.index = std::make_unique<KeyIndex>(obj);
  }
  o.slot = &(obj.begin() + pos)->second;
}

json_t ValueBuilder::take() {
  json_t out = std::move(root_);
  root_ = json_t();
  open_.clear();
  return out;
}

namespace {

// nlohmann's SAX events into a builder; the first syntax error is kept.
class BuildingSax {
 public:
  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(json_t::number_integer_t v) { return add(v); }
  bool number_unsigned(json_t::number_unsigned_t v) { return add(v); }
  bool number_float(json_t::number_float_t v, const json_t::string_t&) { return add(v); }
  bool string(json_t::string_t& v) { return add(std::move(v)); }
  bool binary(json_t::binary_t& v) { return add(json_t::binary(std::move(v))); }
  bool start_object(std::size_t) {
    builder.begin_object();
    return true;
  }
  bool key(json_t::string_t& k) {
    builder.key(k);
    return true;
  }
  bool end_object() {
    builder.end_object();
    return true;
  }
  bool start_array(std::size_t) {
    builder.begin_array();
    return true;
  }
  bool end_array() {
    builder.end_array();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = parse_message(ex.what());
    return false;
  }

  ValueBuilder builder;
  std::string error;

 private:
  bool add(json_t v) {
    builder.value(std::move(v));
    return true;
  }
};

}  // namespace

Result<json_t> parse_ordered_json(std::string_view text) {
  BuildingSax sax;
  try {
    if (!json_t::sax_parse(text, &sax)) return Error(std::move(sax.error));
  } catch (const std::exception& e) {
    return Error(parse_message(e.what()));
  }
  return sax.builder.take();
}

}  // namespace orvantis::json
