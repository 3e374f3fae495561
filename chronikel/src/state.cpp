/*
 * Gives states their shared map form, text form and identity. Equality and hash rest on the
 * runtime class and the version alone.
 */
#include "chronikel/state.h"

#include <functional>
#include <typeindex>
#include <typeinfo>

namespace chronikel {

State::State(std::int64_t version, DateTime lastModified)
    : _version(version), _lastModified(lastModified) {}

ValueMap State::toMap() const {
  ValueMap map;
  map.set("version", _version);
  map.set("lastModified", _lastModified.toIso());
  map.set("type", typeName());
  return map;
}

std::string State::toString() const {
  return typeName() + "(version: " + std::to_string(_version) +
         ", lastModified: " + _lastModified.toIso() + ")";
}

bool State::operator==(const State& other) const {
  // The modification time takes no part, so two states of one class and version are equal even if
  // they were modified at different times.
  return typeid(*this) == typeid(other) && _version == other._version;
}

std::size_t State::hash() const {
  // Built from just what operator== compares, so equal states have equal hashes. Adding a field
  // here but not there would break hashed containers.
  std::size_t typeHash = std::type_index(typeid(*this)).hash_code();
  return typeHash ^ (std::hash<std::int64_t>()(_version) + 0x9e3779b97f4a7c15ULL + (typeHash << 6) +
                     (typeHash >> 2));
}

}  // namespace chronikel
