#include "core/json_parse.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kyv {

namespace {

// Builds the value like the library's own DOM builder, and notes the keys an
// object repeats. A repeated key keeps its first position and its last value.
// (The library's callback parser would do the noting too, but it rescans the
// parent container after every nested object, which is quadratic.)
class MarkingBuilder {
 public:
  MarkingBuilder(Json& root, bool mark) : root_(root), mark_(mark) {}

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return value(v); }
  bool string(std::string& v) { return value(std::move(v)); }
  bool binary(Json::binary_t& v) { return value(std::move(v)); }

  bool start_object(std::size_t) {
    if (!enter()) return false;
    open_.push_back(place(Json::object()));
    repeated_.emplace_back();
    return true;
  }
  bool key(std::string& k) {
    Json& object = *open_.back();
    const std::size_t before = object.size();
    slot_ = &object[k];
    if (mark_ && object.size() == before) {
      auto& names = repeated_.back();
      if (std::find(names.begin(), names.end(), k) == names.end()) names.push_back(k);
    }
    return true;
  }
  bool end_object() {
    if (!repeated_.back().empty()) {
      Json names = Json::array();
      for (auto& name : repeated_.back()) names.push_back(std::move(name));
      (*open_.back())[std::string(kDuplicateKeysMark)] = std::move(names);
    }
    repeated_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (!enter()) return false;
    open_.push_back(place(Json::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Copying, writing and destroying a value recurse over its nesting, so a
  // hostile document could exhaust the stack far from here: refuse it now.
  bool enter() {
    if (open_.size() < kMaxJsonDepth) return true;
    error_ = "recursion limit exceeded";
    return false;
  }

  template <class V>
  bool value(V&& v) {
    place(Json(std::forward<V>(v)));
    return true;
  }

  // Puts a value where the document continues: the root, the end of the open
  // array, or the slot of the last key of the open object.
  Json* place(Json v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    if (open_.back()->is_array()) {
      open_.back()->push_back(std::move(v));
      return &open_.back()->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  Json& root_;
  const bool mark_;
  std::vector<Json*> open_;                       // open containers, innermost last
  std::vector<std::vector<std::string>> repeated_;  // repeated keys per open object
  Json* slot_ = nullptr;
  std::string error_;
};

Result<Json> parse(std::string_view text, bool mark) {
  Json root;
  MarkingBuilder builder(root, mark);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false)) {
      return fail(builder.error());
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  return root;
}

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse(text, /*mark=*/true); }

Result<Json> parse_json_unmarked(std::string_view text) { return parse(text, /*mark=*/false); }

Result<SortedJson> parse_json_sorted(std::string_view text) {
  KYV_TRY(Json parsed, parse(text, /*mark=*/false));
  return SortedJson(parsed);
}

bool is_json_mark_key(std::string_view key) { return key == kDuplicateKeysMark; }

const Json* duplicate_keys_of(const Json& object) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(kDuplicateKeysMark));
  return it == object.end() ? nullptr : &*it;
}

void strip_json_marks(Json& value) {
  // Iterative, so a deeply nested document cannot exhaust the stack.
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json* current = pending.back();
    pending.pop_back();
    if (current->is_object()) {
      current->erase(std::string(kDuplicateKeysMark));
      for (auto& member : current->items()) {
        if (member.value().is_structured()) pending.push_back(&member.value());
      }
    } else if (current->is_array()) {
      for (Json& element : *current) {
        if (element.is_structured()) pending.push_back(&element);
      }
    }
  }
}

bool has_json_marks(const Json& value) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* current = pending.back();
    pending.pop_back();
    if (current->is_object()) {
      if (current->contains(std::string(kDuplicateKeysMark))) return true;
      for (const auto& member : current->items()) {
        if (member.value().is_structured()) pending.push_back(&member.value());
      }
    } else if (current->is_array()) {
      for (const Json& element : *current) {
        if (element.is_structured()) pending.push_back(&element);
      }
    }
  }
  return false;
}

}  // namespace kyv
