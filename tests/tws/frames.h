#pragma once
// Helpers to write recorded frames as readable lists of fields.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tandrel::tws::testing {

// Fields joined as a payload: each one NUL-terminated.
inline std::string payload(const std::vector<std::string>& fields) {
    std::string out;
    for (const auto& f : fields) {
        out += f;
        out += '\0';
    }
    return out;
}

// Splits a payload back into fields (a last field without NUL is kept as is).
inline std::vector<std::string> fields_of(std::string_view payload) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < payload.size()) {
        const auto nul = payload.find('\0', start);
        if (nul == std::string_view::npos) {
            out.emplace_back(payload.substr(start));
            break;
        }
        out.emplace_back(payload.substr(start, nul - start));
        start = nul + 1;
    }
    return out;
}

// A message layout as named fields, so a table can change one field by name.
struct NamedFields {
    std::vector<std::pair<std::string, std::string>> fields;

    NamedFields& add(std::string name, std::string value) {
        fields.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    NamedFields& set(const std::string& name, std::string value) {
        for (auto& [n, v] : fields) {
            if (n == name) {
                v = std::move(value);
                return *this;
            }
        }
        throw std::string("no field named " + name);
    }
    NamedFields& remove(const std::string& name) {
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (it->first == name) {
                fields.erase(it);
                return *this;
            }
        }
        throw std::string("no field named " + name);
    }
    NamedFields& insert_after(const std::string& name, std::string new_name, std::string value) {
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (it->first == name) {
                fields.insert(it + 1, {std::move(new_name), std::move(value)});
                return *this;
            }
        }
        throw std::string("no field named " + name);
    }
    std::vector<std::string> values() const {
        std::vector<std::string> out;
        for (const auto& [n, v] : fields) out.push_back(v);
        return out;
    }
    std::string payload() const { return testing::payload(values()); }
    // Name of the field at a position, for readable failures.
    std::string name_at(std::size_t i) const { return i < fields.size() ? fields[i].first : "(beyond end)"; }
};

}  // namespace tandrel::tws::testing
