// The strict JSON reader on outside text: parsing with positions, then reading a record that asks
// for every kind of member the reader supports. Refusals are expected; crashes, hangs and leaks
// are not, and a parsed value must always be writable again (its text is valid UTF-8).
#include "core/json/reader.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

namespace {

namespace json = nubo::core::json;

struct Item {
    std::string name;
    std::optional<std::int32_t> size;
    static Item read_json(json::Reader& r) {
        Item i;
        i.name = r.required<std::string>("name");
        i.size = r.optional<std::int32_t>("size");
        return i;
    }
};

struct Record {
    bool flag = false;
    std::int8_t small = 0;
    std::uint64_t big = 0;
    double real = 0;
    std::string text;
    nlohmann::json any;
    nubo::Uuid id{};
    nubo::Timestamp at{};
    std::vector<Item> items;
    json::Field<std::string> note;
    std::optional<std::vector<std::int64_t>> numbers;
    static Record read_json(json::Reader& r) {
        Record x;
        x.flag = r.required<bool>("flag");
        x.small = r.required<std::int8_t>("small");
        x.big = r.required<std::uint64_t>("big");
        x.real = r.required<double>("real");
        x.text = r.required<std::string>("text");
        x.any = r.required<nlohmann::json>("any");
        x.id = r.required<nubo::Uuid>("id");
        x.at = r.required<nubo::Timestamp>("at");
        x.items = r.required<std::vector<Item>>("items");
        x.note = r.field<std::string>("note");
        x.numbers = r.optional<std::vector<std::int64_t>>("numbers");
        return x;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto document = json::parse(text)) {
        (void)document->position_of(document->value());
        (void)document->value().dump();
    } else {
        (void)document.error().message();
    }
    if (auto record = json::read<Record>(text); !record) (void)record.error().message();
    return 0;
}
