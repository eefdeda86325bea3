#pragma once

// Declarative JSON records. A record is described once, by its name and its keys in written order, each
// key with its presence rule and member; reading (object form, positional array form), writing in the
// record's own key order (OrderedValue) and writing as a sorted free value (Value) all follow from it.
//
//   const json::Record<Viewport>& describe(json::Tag<Viewport>) {
//     static const json::Record<Viewport> r = json::Record<Viewport>("Viewport")
//         .required("width", &Viewport::width)
//         .required("height", &Viewport::height)
//         .optional("deviceScaleFactor", &Viewport::device_scale_factor);
//     return r;
//   }
//
// A `describe` overload found by argument-dependent lookup makes a record usable as a member of another
// record (and in vectors, optionals). A record derived from another takes the base's keys with
// `include(describe(json::Tag<Base>{}), {"url"})` instead of naming them again. Enums are described the
// same way with an `EnumNames`.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/expected.hpp"
#include "platform/json/tree.hpp"

namespace qm::json {

// Success, or the reason a read failed.
using Status = Expected<void, std::string>;

template <class T>
struct Tag {};

// The JSON kind of the values a codec writes; Any: a free value. A string, a boolean or a free value that a
// codec of that kind reads, it writes again as it stands; numbers, objects and arrays may be written anew
// (a number's spelling, a record's key order). A codec of a record's own that takes values of another kind
// than it writes names its kind (`static constexpr ValueKind kind`); one that names none has the kind of
// its member type's codec.
enum class ValueKind { String, Number, Boolean, Object, Array, Any };

template <class T>
class Record;

// Names of an enum's values, in the order of the enum's values (0, 1, ...).
struct EnumNames {
  std::string name;
  std::vector<std::string> values;
};

// Further keys of a record that keeps the keys it does not name, in byte order of the key.
using FurtherKeys = std::map<std::string, Value>;

// "null", "true", "1280.0", "a string", "an array", ... for error texts.
std::string describe_found(const Tree& value);
// The key as a JSON string, for error texts.
std::string quote(std::string_view text);

inline Status fail(std::string reason) { return unexpected(std::move(reason)); }
inline Status type_error(std::string_view expected, const Tree& found) {
  return fail("expected " + std::string(expected) + ", found " + describe_found(found));
}

template <class R>
concept DescribedRecord = requires {
  { describe(Tag<R>{}) } -> std::same_as<const Record<R>&>;
};

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires {
  { describe(Tag<E>{}) } -> std::same_as<const EnumNames&>;
};

// How one value type is read from a parse tree and written as a JSON value J (Value or OrderedValue).
// `read` takes a tree it must not change; a codec may also offer `steal`, which may move texts out of a
// tree that is being read once (large crawl results).
template <class M>
struct Codec;

template <class C, class M>
Status read_owned(Tree& t, M& out) {
  if constexpr (requires { C::steal(t, out); }) {
    return C::steal(t, out);
  } else {
    return C::read(t, out);
  }
}

template <>
struct Codec<bool> {
  static constexpr ValueKind kind = ValueKind::Boolean;
  static Status read(const Tree& t, bool& out) {
    if (t.kind != Tree::Kind::Boolean) return type_error("a boolean", t);
    out = t.boolean;
    return {};
  }
  template <class J>
  static J write(bool v) {
    return J(v);
  }
};

template <>
struct Codec<std::string> {
  static constexpr ValueKind kind = ValueKind::String;
  static Status read(const Tree& t, std::string& out) {
    if (t.kind != Tree::Kind::String) return type_error("a string", t);
    out = t.text;
    return {};
  }
  static Status steal(Tree& t, std::string& out) {
    if (t.kind != Tree::Kind::String) return type_error("a string", t);
    out = std::move(t.text);
    return {};
  }
  template <class J>
  static J write(const std::string& v) {
    return J(v);
  }
};

template <>
struct Codec<double> {
  static constexpr ValueKind kind = ValueKind::Number;
  static Status read(const Tree& t, double& out) {
    switch (t.kind) {
      case Tree::Kind::Integer:
        out = static_cast<double>(t.integer);
        return {};
      case Tree::Kind::Unsigned:
        out = static_cast<double>(t.uinteger);
        return {};
      case Tree::Kind::Float:
        out = t.number;
        return {};
      default:
        return type_error("a number", t);
    }
  }
  template <class J>
  static J write(double v) {
    return J(v);
  }
};

// Integers take only JSON integers (no fraction, no exponent) within the type's range.
template <class M>
requires(std::is_integral_v<M> && !std::is_same_v<M, bool>) struct Codec<M> {
  static constexpr ValueKind kind = ValueKind::Number;
  static std::string range() {
    return "an integer from " + std::to_string(std::numeric_limits<M>::min()) + " to " +
           std::to_string(std::numeric_limits<M>::max());
  }
  static Status read(const Tree& t, M& out) {
    if (t.kind == Tree::Kind::Unsigned && t.uinteger <= static_cast<std::uint64_t>(std::numeric_limits<M>::max())) {
      out = static_cast<M>(t.uinteger);
      return {};
    }
    if constexpr (std::is_signed_v<M>) {
      if (t.kind == Tree::Kind::Integer && t.integer >= static_cast<std::int64_t>(std::numeric_limits<M>::min())) {
        out = static_cast<M>(t.integer);
        return {};
      }
    }
    return type_error(range(), t);
  }
  template <class J>
  static J write(M v) {
    return J(v);
  }
};

// A free JSON value: anything, null included, held with sorted keys.
template <>
struct Codec<Value> {
  static constexpr ValueKind kind = ValueKind::Any;
  static Status read(const Tree& t, Value& out) {
    out = to_value(t);
    return {};
  }
  template <class J>
  static J write(const Value& v) {
    return J(v);
  }
};

template <class E>
struct Codec<std::vector<E>> {
  static constexpr ValueKind kind = ValueKind::Array;
  static Status read(const Tree& t, std::vector<E>& out) { return read_items<false>(t, out); }
  static Status steal(Tree& t, std::vector<E>& out) { return read_items<true>(t, out); }
  template <bool Steal, class Src>
  static Status read_items(Src& t, std::vector<E>& out) {
    if (t.kind != Tree::Kind::Array) return type_error("an array", t);
    out.clear();
    out.reserve(t.items.size());
    for (std::size_t i = 0; i < t.items.size(); ++i) {
      E element{};
      Status s;
      if constexpr (Steal) {
        s = read_owned<Codec<E>>(t.items[i], element);
      } else {
        s = Codec<E>::read(t.items[i], element);
      }
      if (!s) return fail("element " + std::to_string(i) + ": " + s.error());
      out.push_back(std::move(element));
    }
    return {};
  }
  template <class J>
  static J write(const std::vector<E>& v) {
    J array = J::array();
    for (const auto& element : v) array.push_back(Codec<E>::template write<J>(element));
    return array;
  }
};

// An object of text keys to values; a repeated key keeps its last value.
template <class V>
struct Codec<std::map<std::string, V>> {
  static constexpr ValueKind kind = ValueKind::Object;
  static Status read(const Tree& t, std::map<std::string, V>& out) {
    if (t.kind != Tree::Kind::Object) return type_error("an object", t);
    out.clear();
    for (const auto& [key, member] : t.members) {
      V element{};
      if (auto s = Codec<V>::read(member, element); !s) return fail("key " + quote(key) + ": " + s.error());
      out.insert_or_assign(key, std::move(element));
    }
    return {};
  }
  template <class J>
  static J write(const std::map<std::string, V>& v) {
    J object = J::object();
    for (const auto& [key, element] : v) object[key] = Codec<V>::template write<J>(element);
    return object;
  }
};

template <DescribedRecord R>
struct Codec<R> {
  static constexpr ValueKind kind = ValueKind::Object;
  static Status read(const Tree& t, R& out) { return describe(Tag<R>{}).read_into(t, out); }
  static Status steal(Tree& t, R& out) { return describe(Tag<R>{}).steal_into(t, out); }
  template <class J>
  static J write(const R& v) {
    return describe(Tag<R>{}).template write<J>(v);
  }
};

// An enum is written as its value name; read from that name, or from an object whose one key is the name
// and whose value is null.
template <DescribedEnum E>
struct Codec<E> {
  static constexpr ValueKind kind = ValueKind::String;
  static Status read(const Tree& t, E& out) {
    const EnumNames& names = describe(Tag<E>{});
    const std::string* text = nullptr;
    if (t.kind == Tree::Kind::String) {
      text = &t.text;
    } else if (t.kind == Tree::Kind::Object && t.members.size() == 1 && t.members[0].second.is_null()) {
      text = &t.members[0].first;
    } else {
      return fail(names.name + ": expected a value name, found " + describe_found(t));
    }
    for (std::size_t i = 0; i < names.values.size(); ++i) {
      if (names.values[i] == *text) {
        out = static_cast<E>(i);
        return {};
      }
    }
    std::string expected;
    for (std::size_t i = 0; i < names.values.size(); ++i) {
      if (i > 0) expected += i + 1 == names.values.size() ? " or " : ", ";
      expected += quote(names.values[i]);
    }
    return fail(names.name + ": unknown value " + quote(*text) + ", expected " + expected);
  }
  template <class J>
  static J write(E v) {
    return J(describe(Tag<E>{}).values.at(static_cast<std::size_t>(v)));
  }
};

// How a key is read and written.
enum class Presence {
  Required,   // must be there; null only where the value type takes it (a free value)
  Optional,   // missing or null is absent; written only when present
  Nullable,   // read as Optional; written as null when absent
  Defaulted,  // missing keeps the member's initial value; null refused; always written
};

// One key of a record's declaration.
struct DeclaredKey {
  std::string_view key;      // read under this name
  std::string_view written;  // written under this one (the same but for `written_as`)
  Presence presence;
  ValueKind kind;  // of the member's codec
  // The declaration of the record the key holds, alone or as the elements of a list; none for any other value.
  std::vector<DeclaredKey> (*nested)() = nullptr;
  // What the record's own writers make of the key besides reading and writing it (`marked`).
  std::uint32_t marks = 0;
  bool operator==(const DeclaredKey&) const = default;
};

template <class M>
struct IsList : std::false_type {};
template <class E>
struct IsList<std::vector<E>> : std::true_type {};

// The nested declaration of a member of type M read by its own codec: M's when it is a described record,
// its elements' when it is a list of them.
template <class M>
constexpr std::vector<DeclaredKey> (*nested_declaration())() {
  if constexpr (DescribedRecord<M>) {
    return [] { return describe(Tag<M>{}).declaration(); };
  } else if constexpr (IsList<M>::value) {
    return nested_declaration<typename M::value_type>();
  } else {
    return nullptr;
  }
}

// The kind of a key's codec C for a member of type M: C's own, else that of M's codec; Any when neither
// names one.
template <class C, class M>
constexpr ValueKind codec_kind() {
  if constexpr (requires { C::kind; }) {
    return C::kind;
  } else if constexpr (requires { Codec<M>::kind; }) {
    return Codec<M>::kind;
  } else {
    return ValueKind::Any;
  }
}

template <class T>
class Record {
 public:
  explicit Record(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }

  // The keys in written order; they view the record's own texts.
  std::vector<DeclaredKey> declaration() const {
    std::vector<DeclaredKey> keys;
    keys.reserve(fields_.size());
    for (const auto& f : fields_)
      keys.push_back({f.key, f.written.empty() ? f.key : f.written, f.presence, f.kind, f.nested, f.marks});
    return keys;
  }
  // Whether the record keeps the keys it does not name (`further`).
  bool keeps_further_keys() const { return static_cast<bool>(further_); }

  // Each adder takes a member of T (or of a base of T). C overrides the value type's codec.
  template <class C = void, class M, class B>
  requires std::derived_from<T, B> Record && required(std::string key, M B::*member) && {
    return std::move(*this).template add<C>(std::move(key), Presence::Required, member);
  }
  template <class C = void, class M, class B>
  requires std::derived_from<T, B> Record && defaulted(std::string key, M B::*member) && {
    return std::move(*this).template add<C>(std::move(key), Presence::Defaulted, member);
  }
  template <class C = void, class M, class B>
  requires std::derived_from<T, B> Record && optional(std::string key, std::optional<M> B::*member) && {
    return std::move(*this).template add_optional<C>(std::move(key), Presence::Optional, member);
  }
  template <class C = void, class M, class B>
  requires std::derived_from<T, B> Record && nullable(std::string key, std::optional<M> B::*member) && {
    return std::move(*this).template add_optional<C>(std::move(key), Presence::Nullable, member);
  }
  // The keys of a base record of T, read and written as T's own: all of them in the base's order, or the
  // named ones in the order named, so that T's own keys can stand between them.
  template <class B>
  requires std::derived_from<T, B> Record && include(const Record<B>& base) && {
    for (const auto& f : base.fields_) fields_.push_back(adopt<B>(f));
    return std::move(*this);
  }
  template <class B>
  requires std::derived_from<T, B> Record &&
      include(const Record<B>& base, std::initializer_list<std::string_view> keys) && {
    for (std::string_view key : keys) fields_.push_back(adopt<B>(base.field(key)));
    return std::move(*this);
  }
  // The keys of the base record that this record has not taken yet, in the base's order: a record that
  // puts keys of its own between a base's keys takes the ones before by name and the rest with this.
  template <class B>
  requires std::derived_from<T, B> Record && include_rest(const Record<B>& base) && {
    for (const auto& f : base.fields_) {
      if (!names(f.key)) fields_.push_back(adopt<B>(f));
    }
    return std::move(*this);
  }
  // The key added last is read under its name and written under `written`: a record read from one
  // peer's form and sent in another's.
  Record&& written_as(std::string_view written) && {
    if (fields_.empty()) throw std::logic_error(name_ + ": written_as before any key");
    fields_.back().written = std::string(written);
    return std::move(*this);
  }
  // The key added last carries these marks in the declaration: bits whose meaning is the record's own, for
  // a writer of its own that treats some keys apart (one that sends them inside another object, say).
  Record&& marked(std::uint32_t marks) && {
    if (fields_.empty()) throw std::logic_error(name_ + ": marked before any key");
    fields_.back().marks |= marks;
    return std::move(*this);
  }
  // The record keeps every key it does not name, and writes them after its own keys. Such a record is
  // read from the object form only.
  template <class B>
  requires std::derived_from<T, B> Record && further(FurtherKeys B::*member) && {
    further_ = [member](T& r) -> FurtherKeys& { return r.*member; };
    further_const_ = [member](const T& r) -> const FurtherKeys& { return r.*member; };
    return std::move(*this);
  }

  // Reads the record; the error names the record and the key.
  Expected<T, std::string> read(const Tree& tree) const {
    T out{};
    if (auto s = read_into(tree, out); !s) return unexpected(std::move(s).error());
    return out;
  }
  // Reads a tree that is not needed afterwards, moving its texts into the record.
  Expected<T, std::string> read(Tree&& tree) const {
    T out{};
    if (auto s = steal_into(tree, out); !s) return unexpected(std::move(s).error());
    return out;
  }
  Expected<T, std::string> read(const Value& value) const { return read(from_value(value)); }
  // Parses one JSON document and reads it.
  Expected<T, std::string> parse(std::string_view text) const {
    auto tree = parse_tree(text);
    if (!tree) return unexpected(std::move(tree).error());
    return read(std::move(*tree));
  }

  // Reads into `out`, which holds the initial values; on failure `out` is partly filled.
  Status read_into(const Tree& tree, T& out) const { return read_tree<false>(tree, out); }
  // The same, moving texts out of `tree`.
  Status steal_into(Tree& tree, T& out) const { return read_tree<true>(tree, out); }

  // The record as an object: its keys in its own order (OrderedValue) or sorted (Value); further keys
  // after the named ones.
  template <class J>
  J write(const T& record) const {
    J object = J::object();
    for (const auto& f : fields_) {
      const std::string& key = f.written.empty() ? f.key : f.written;
      if (f.presence == Presence::Optional && !f.present(record)) continue;
      if (f.presence == Presence::Nullable && !f.present(record)) {
        object[key] = nullptr;
        continue;
      }
      if constexpr (std::is_same_v<J, OrderedValue>) {
        object[key] = f.write_ordered(record);
      } else {
        object[key] = f.write_value(record);
      }
    }
    if (further_const_) {
      for (const auto& [key, value] : further_const_(record)) {
        if (!names(key)) object[key] = J(value);
      }
    }
    return object;
  }
  OrderedValue to_ordered(const T& record) const { return write<OrderedValue>(record); }
  Value to_value(const T& record) const { return write<Value>(record); }
  // JSON text in the record's own key order.
  std::string to_text(const T& record, Style style = Style::Compact) const { return dump(to_ordered(record), style); }

 private:
  struct Field {
    std::string key;
    std::string written;  // the key as written, when not `key`
    Presence presence;
    ValueKind kind;
    std::vector<DeclaredKey> (*nested)() = nullptr;
    std::uint32_t marks = 0;
    std::function<Status(const Tree&, T&)> read;  // for Optional/Nullable: a non-null value
    std::function<Status(Tree&, T&)> steal;       // the same, may move out of the tree
    std::function<void(T&)> reset;                // Optional/Nullable: make absent
    std::function<bool(const T&)> present;
    std::function<OrderedValue(const T&)> write_ordered;
    std::function<Value(const T&)> write_value;
  };

  template <class>
  friend class Record;

  const Field& field(std::string_view key) const {
    for (const auto& f : fields_) {
      if (f.key == key) return f;
    }
    throw std::logic_error(name_ + " has no key " + quote(key));
  }

  // A field of the base record B as a field of T.
  template <class B>
  static Field adopt(const typename Record<B>::Field& f) {
    Field g;
    g.key = f.key;
    g.written = f.written;
    g.presence = f.presence;
    g.kind = f.kind;
    g.nested = f.nested;
    g.marks = f.marks;
    g.read = [read = f.read](const Tree& t, T& r) { return read(t, r); };
    g.steal = [steal = f.steal](Tree& t, T& r) { return steal(t, r); };
    if (f.reset) g.reset = [reset = f.reset](T& r) { reset(r); };
    g.present = [present = f.present](const T& r) { return present(r); };
    g.write_ordered = [write = f.write_ordered](const T& r) { return write(r); };
    g.write_value = [write = f.write_value](const T& r) { return write(r); };
    return g;
  }

  template <class C, class M>
  using CodecFor = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

  // A field of `key` whose value of type M is read into `fill(record)`, which makes it present, and written
  // from `held(record)`.
  template <class C, class M, class Fill, class Held>
  // NOLINTNEXTLINE(performance-unnecessary-value-param): key is moved into the field, a move the check misses here
  static Field field(std::string key, Presence presence, Fill fill, Held held) {
    using Use = CodecFor<C, M>;
    Field f;
    f.key = std::move(key);
    f.presence = presence;
    f.kind = codec_kind<Use, M>();
    if constexpr (std::is_void_v<C>) f.nested = nested_declaration<M>();
    f.read = [fill](const Tree& t, T& r) { return Use::read(t, fill(r)); };
    f.steal = [fill](Tree& t, T& r) { return read_owned<Use>(t, fill(r)); };
    f.write_ordered = [held](const T& r) { return Use::template write<OrderedValue>(held(r)); };
    f.write_value = [held](const T& r) { return Use::template write<Value>(held(r)); };
    return f;
  }

  template <class C, class M, class B>
  // NOLINTNEXTLINE(performance-unnecessary-value-param): key is moved into the field, a move the check misses here
  Record&& add(std::string key, Presence presence, M B::*member) && {
    Field f = field<C, M>(
        std::move(key), presence, [member](T& r) -> M& { return r.*member; },
        [member](const T& r) -> const M& { return r.*member; });
    f.present = [](const T&) { return true; };
    fields_.push_back(std::move(f));
    return std::move(*this);
  }

  template <class C, class M, class B>
  // NOLINTNEXTLINE(performance-unnecessary-value-param): key is moved into the field, a move the check misses here
  Record&& add_optional(std::string key, Presence presence, std::optional<M> B::*member) && {
    Field f = field<C, M>(
        std::move(key), presence, [member](T& r) -> M& { return (r.*member).emplace(); },
        [member](const T& r) -> const M& { return *(r.*member); });
    f.reset = [member](T& r) { (r.*member).reset(); };
    f.present = [member](const T& r) { return (r.*member).has_value(); };
    fields_.push_back(std::move(f));
    return std::move(*this);
  }

  bool names(const std::string& key) const {
    return std::ranges::any_of(fields_, [&key](const Field& f) { return f.key == key; });
  }

  template <bool Steal, class Src>
  Status read_tree(Src& tree, T& out) const {
    if (tree.kind == Tree::Kind::Object) return read_object<Steal>(tree, out);
    if (tree.kind == Tree::Kind::Array && !further_) return read_array<Steal>(tree, out);
    return fail(name_ + ": expected " + (further_ ? "an object" : "an object or an array") + ", found " +
                describe_found(tree));
  }

  template <bool Steal, class Src>
  Status read_value(const Field& f, Src& value, T& out) const {
    if ((f.presence == Presence::Optional || f.presence == Presence::Nullable) && value.is_null()) {
      f.reset(out);
      return {};
    }
    if constexpr (Steal) {
      return f.steal(value, out);
    } else {
      return f.read(value, out);
    }
  }

  template <bool Steal, class Src>
  Status read_object(Src& tree, T& out) const {
    std::vector<bool> seen(fields_.size(), false);
    for (auto& [key, value] : tree.members) {
      std::size_t i = 0;
      while (i < fields_.size() && fields_[i].key != key) ++i;
      if (i == fields_.size()) {
        if (further_) further_(out).insert_or_assign(key, json::to_value(value));
        continue;
      }
      if (seen[i]) return fail(name_ + ": repeated key " + quote(key));
      seen[i] = true;
      if (auto s = read_value<Steal>(fields_[i], value, out); !s) {
        return fail(name_ + ": key " + quote(key) + ": " + s.error());
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].presence == Presence::Required) {
        return fail(name_ + ": missing key " + quote(fields_[i].key));
      }
    }
    return {};
  }

  // One element per key in written order; a trailing defaulted key may be left off.
  template <bool Steal, class Src>
  Status read_array(Src& tree, T& out) const {
    const std::size_t n = tree.items.size();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const Field& f = fields_[i];
      if (i >= n) {
        if (f.presence == Presence::Defaulted) continue;
        return length_error(n);
      }
      if (auto s = read_value<Steal>(f, tree.items[i], out); !s) {
        return fail(name_ + ": key " + quote(f.key) + " (element " + std::to_string(i) + "): " + s.error());
      }
    }
    if (n > fields_.size()) return length_error(n);
    return {};
  }

  Status length_error(std::size_t found) const {
    return fail(name_ + ": expected an array of " + std::to_string(fields_.size()) + " elements, found " +
                std::to_string(found));
  }

  std::string name_;
  std::vector<Field> fields_;
  std::function<FurtherKeys&(T&)> further_;
  std::function<const FurtherKeys&(const T&)> further_const_;
};

// Reads a described record from a tree or a free value.
template <DescribedRecord R>
Expected<R, std::string> read_record(const Tree& tree) {
  return describe(Tag<R>{}).read(tree);
}
template <DescribedRecord R>
Expected<R, std::string> read_record(const Value& value) {
  return describe(Tag<R>{}).read(value);
}

}  // namespace qm::json
