/*
 * Streams a JSON document as events and reads the value of one member of the top-level object as a
 * list of locations, without building the whole document. Its results and fault texts follow
 * read_locations: scalar members, and values it does not descend into, go through the shared
 * location_members readers, while lists of texts and the map form of a risk are read event by
 * event. levels_ records what each open container means, and skip_ counts depth inside containers
 * that are passed over. Object-form faults are reported in ascending key order, as a parsed object
 * would meet them. result() is called after parsing.
 */
#include "engine/location_list_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/json_forms.h"
#include "engine/json_text.h"
#include "engine/location_members.h"

namespace kestrune::engine {
namespace {

using json = nlohmann::json;
namespace members = location_members;
using Fault = std::optional<std::string>;

// Member indices in ascending key order: the order in which a parsed object holds its
// members, and so the order in which the value reader meets their faults.
const std::array<std::size_t, members::kCount>& in_key_order() {
  // The order is built once, on first use, by sorting indices by their key text.
  static const auto order = [] {
    std::array<std::size_t, members::kCount> indices{};
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    std::sort(indices.begin(), indices.end(),
              [](std::size_t a, std::size_t b) { return members::key_of(a) < members::key_of(b); });
    return indices;
  }();
  return order;
}

// What the values at each open container mean to the reader. Containers it has no use
// for are passed over by depth alone.
enum class Level { Document, List, Location, Texts, RiskMap };

// Empty stand-ins for a list or a map that is read no further: the readers' faults name
// only the kind of such a value, and an empty one costs nothing to build or drop.
json stand_in(bool object) { return object ? json::object() : json::array(); }

// The member is located by key_; the reader collects locations or the first fault, and result()
// turns them into the outcome.
class ListReader final : public json::json_sax_t {
 public:
  explicit ListReader(std::string_view key) : key_(key) {}

  // Each scalar is wrapped as a json value so the shared readers judge it exactly as they judge a
  // parsed one.
  bool null() override { return scalar(json(nullptr)); }
  bool boolean(bool value) override { return scalar(json(value)); }
  bool number_integer(json::number_integer_t value) override { return scalar(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) override { return scalar(json(value)); }
  bool number_float(json::number_float_t value, const std::string& /*text*/) override {
    return scalar(json(value));
  }
  bool string(std::string& value) override { return scalar(json(std::move(value))); }
  // A binary value is judged as null.
  bool binary(json::binary_t& /*value*/) override { return scalar(json()); }
  bool start_object(std::size_t /*elements*/) override { return open(true); }
  bool start_array(std::size_t /*elements*/) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(std::string& name) override;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // A document that is not an object, or one without the key, gives NoList before any list fault
  // is looked at.
  std::expected<std::vector<CacheLocation>, LocationListFault> result() && {
    if (!document_is_object_ || !have_list_) {
      return std::unexpected(LocationListFault{LocationListFault::Kind::NoList, {}});
    }
    if (list_fault_) {
      return std::unexpected(
          LocationListFault{LocationListFault::Kind::BadList, std::move(*list_fault_)});
    }
    return std::move(locations_);
  }

 private:
  bool scalar(json value);
  bool open(bool object);
  bool close();

  void start_list();
  void begin_location(bool array_form);
  void end_location();
  std::optional<std::size_t> next_member();
  void member_done(std::size_t index, Fault fault);

  std::string_view key_;
  // While nonzero, every event is ignored except opens and closes, which move the count.
  std::size_t skip_ = 0;  // depth inside a container that is read no further
  std::vector<Level> levels_;

  bool document_is_object_ = false;
  // Set by a top-level key equal to key_, and consumed by the value that follows.
  bool next_is_list_ = false;
  // start_list clears the previous list's state, so when the key repeats, its last occurrence
  // decides the result.
  bool have_list_ = false;
  Fault list_fault_;
  std::vector<CacheLocation> locations_;

  // The location being read.
  CacheLocation location_;
  bool array_form_ = false;
  // Counts every element, including those past the last member, so long_array_fault can report the
  // true length.
  std::size_t elements_ = 0;                     // array form: elements so far
  Fault first_fault_;                            // array form: the first member's fault
  // Empty for an unknown key, so that key's value is passed over.
  std::optional<std::size_t> member_;            // object form: the member of the coming value
  // A repeated key overwrites its earlier fault, as the last occurrence would win in a parsed
  // object.
  std::array<Fault, members::kCount> faults_{};  // object form: each member's last fault
  std::array<bool, members::kCount> seen_{};

  // A member's list of texts being read.
  std::size_t texts_member_ = 0;
  std::vector<std::string> texts_;
  Fault texts_fault_;

  // A risk's map form being read: its first key, whether another key came, and the
  // value of the first key's last occurrence.
  std::optional<std::string> risk_key_;
  bool risk_other_key_ = false;
  bool risk_value_is_next_ = false;
  // Holds nothing until a value for the first key arrives.
  json risk_value_;
};

bool ListReader::key(std::string& name) {
  if (skip_ != 0 || levels_.empty()) return true;
  // Keys inside Texts and List levels carry no meaning and are ignored.
  switch (levels_.back()) {
    case Level::Document:
      next_is_list_ = name == key_;
      break;
    case Level::Location:
      member_ = members::index_of(name);
      break;
    case Level::RiskMap:
      // For {"LOW":null,"LOW":null} the key repeats with no other key, so the risk reads as LOW.
      // {"LOW":null,"HIGH":null} sets risk_other_key_.
      if (!risk_key_) risk_key_ = name;
      risk_value_is_next_ = name == *risk_key_;
      if (!risk_value_is_next_) risk_other_key_ = true;
      break;
    case Level::List:
    case Level::Texts:
      break;
  }
  return true;
}

bool ListReader::scalar(json value) {
  if (skip_ != 0 || levels_.empty()) return true;
  switch (levels_.back()) {
    case Level::Document:
      if (next_is_list_) {
        next_is_list_ = false;
        start_list();
        // A scalar can never be a sequence, so read_locations always fails here. For 5 the fault
        // is "invalid type: integer `5`, expected a sequence".
        list_fault_ = read_locations(value).error();
      }
      break;
    case Level::List:
      // A scalar element always fails read_location. Only the list's first fault is kept.
      if (!list_fault_) list_fault_ = read_location(value).error();
      break;
    case Level::Location:
      // next_member consumes the pending member, so one key governs exactly one value.
      if (const auto index = next_member()) {
        member_done(*index, members::read(location_, *index, value));
      }
      break;
    case Level::Texts:
      // After one bad element, the rest of the list of texts is ignored.
      if (!texts_fault_) {
        std::string text;
        texts_fault_ = members::read_list_text(value, text);
        if (!texts_fault_) texts_.push_back(std::move(text));
      }
      break;
    case Level::RiskMap:
      // Only values that follow the first key are kept; the last of them wins.
      if (risk_value_is_next_) risk_value_ = std::move(value);
      break;
  }
  return true;
}

bool ListReader::open(bool object) {
  if (skip_ != 0) {
    ++skip_;
    return true;
  }
  if (levels_.empty()) {
    // A top-level array is skipped whole, and result() then reports NoList.
    document_is_object_ = object;
    if (object) {
      levels_.push_back(Level::Document);
    } else {
      skip_ = 1;
    }
    return true;
  }
  switch (levels_.back()) {
    case Level::Document:
      // Containers under other top-level keys are skipped.
      if (!next_is_list_) break;
      next_is_list_ = false;
      start_list();
      if (!object) {
        levels_.push_back(Level::List);
        return true;
      }
      // An object as the list is judged as an empty object, giving "invalid type: map, expected a
      // sequence"; its contents are then skipped.
      list_fault_ = read_locations(stand_in(object)).error();
      break;
    case Level::List:
      // Once the list has a fault, its remaining elements are skipped.
      if (list_fault_) break;
      // An element that is an array is read in array form.
      begin_location(!object);
      levels_.push_back(Level::Location);
      return true;
    case Level::Location: {
      const auto index = next_member();
      if (!index) break;
      // Only platforms and indicators are lists of texts read element by element.
      if (!object && (*index == members::kPlatforms || *index == members::kIndicators)) {
        texts_member_ = *index;
        texts_.clear();
        texts_fault_.reset();
        levels_.push_back(Level::Texts);
        return true;
      }
      if (object && *index == members::kRisk) {
        risk_key_.reset();
        risk_other_key_ = false;
        risk_value_is_next_ = false;
        risk_value_ = json();
        levels_.push_back(Level::RiskMap);
        return true;
      }
      // Any other container is judged as an empty value of its kind, so an array for "name" gives
      // "invalid type: sequence, expected a string".
      member_done(*index, members::read(location_, *index, stand_in(object)));
      break;
    }
    case Level::Texts:
      if (!texts_fault_) {
        std::string unused;
        // A container inside a list of texts fails as a non-string, for example "invalid type:
        // map, expected a string".
        texts_fault_ = members::read_list_text(stand_in(object), unused);
      }
      break;
    case Level::RiskMap:
      // A container as the risk's value is kept as an empty value of its kind, which
      // risk_of_member rejects as not unit.
      if (risk_value_is_next_) risk_value_ = stand_in(object);
      break;
  }
  // Every case that breaks out of the switch skips this container's contents and its own close
  // event.
  skip_ = 1;
  return true;
}

bool ListReader::close() {
  if (skip_ != 0) {
    // The close of a skipped container brings the count back down to zero and is absorbed here.
    --skip_;
    return true;
  }
  if (levels_.empty()) return true;
  const Level level = levels_.back();
  levels_.pop_back();
  switch (level) {
    case Level::Document:
    case Level::List:
      break;
    case Level::Location:
      end_location();
      break;
    case Level::Texts: {
      Fault fault = std::move(texts_fault_);
      if (!fault) {
        // The list replaces the member only when every element was a string.
        auto& field =
            texts_member_ == members::kPlatforms ? location_.platforms : location_.indicators;
        field = std::move(texts_);
      }
      texts_ = {};
      member_done(texts_member_, std::move(fault));
      break;
    }
    case Level::RiskMap: {
      Fault fault;
      // An empty map, or one with a second distinct key, gives the map size fault, as read_risk
      // does for an object whose size is not 1.
      if (!risk_key_ || risk_other_key_) {
        fault = members::risk_map_size_fault();
      } else if (auto risk = members::risk_of_member(*risk_key_, risk_value_)) {
        location_.risk = *risk;
      } else {
        fault = std::move(risk.error());
      }
      risk_value_ = json();
      member_done(members::kRisk, std::move(fault));
      break;
    }
  }
  return true;
}

void ListReader::start_list() {
  have_list_ = true;
  list_fault_.reset();
  // Called when the key's value begins, so a repeated key starts over.
  locations_ = {};
}

void ListReader::begin_location(bool array_form) {
  // Resets all per-location state so nothing carries over from the previous element.
  location_ = CacheLocation{};
  array_form_ = array_form;
  elements_ = 0;
  first_fault_.reset();
  member_.reset();
  faults_.fill(std::nullopt);
  seen_.fill(false);
}

std::optional<std::size_t> ListReader::next_member() {
  if (array_form_) {
    // Every element advances the count, even one that will not be read.
    const std::size_t index = elements_++;
    // Members past the last, and any after a fault, are never read.
    if (index >= members::kCount || first_fault_) return std::nullopt;
    return index;
  }
  // The object form consumes the index set by key(), leaving none for a later value.
  return std::exchange(member_, std::nullopt);
}

void ListReader::member_done(std::size_t index, Fault fault) {
  if (array_form_) {
    // The array form keeps only its first fault, matching read_location_array, which stops at the
    // first.
    if (fault && !first_fault_) first_fault_ = std::move(fault);
    return;
  }
  seen_[index] = true;
  faults_[index] = std::move(fault);
}

void ListReader::end_location() {
  Fault fault;
  if (array_form_) {
    fault = std::move(first_fault_);
    // Element faults come before length faults, in read_location_array's order.
    if (!fault && elements_ < members::kCount) fault = members::short_array_fault(elements_);
    if (!fault && elements_ > members::kCount) fault = members::long_array_fault(elements_);
  } else {
    // The first fault in ascending key order wins, and then the first absent required member.
    for (const std::size_t index : in_key_order()) {
      if (seen_[index] && faults_[index]) {
        fault = std::move(faults_[index]);
        break;
      }
    }
    if (!fault) fault = members::missing_required(seen_);
  }
  if (fault) {
    list_fault_ = std::move(fault);
    // A faulty location clears the list gathered so far, and list_fault_ makes the remaining
    // elements be skipped.
    locations_ = {};
  } else {
    locations_.push_back(std::move(location_));
  }
}

}  // namespace

std::expected<std::vector<CacheLocation>, LocationListFault> read_location_list_member(
    std::string_view text, std::string_view key) {
  ListReader reader(key);
  // A syntax fault is reported as Syntax, before anything the reader gathered.
  if (auto parsed = parse_json_events(text, reader); !parsed) {
    return std::unexpected(
        LocationListFault{LocationListFault::Kind::Syntax, std::move(parsed.error())});
  }
  return std::move(reader).result();
}

}  // namespace kestrune::engine
