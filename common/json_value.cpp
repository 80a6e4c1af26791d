#include "common/json_value.h"

#include <utility>

namespace ksv::agent {

const JsonValue* JsonValue::Find(std::string_view key) const {
    if (type != JsonType::Object) return nullptr;
    auto it = objectValue.find(key);
    return it == objectValue.end() ? nullptr : &it->second;
}

void JsonValue::Set(std::string key, JsonValue value) {
    type = JsonType::Object;
    objectValue.insert_or_assign(std::move(key), std::move(value));
}

}  // namespace ksv::agent
