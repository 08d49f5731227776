#include "vantrel/codec/memory_reader.h"

namespace vantrel {

nlohmann::ordered_json MemoryReader::toJson() const
{
    auto orNull = [](const std::optional<int> &v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
    return {{"users", users},
            {"fingers", fingers},
            {"records", records},
            {"dummy", dummy},
            {"cards", cards},
            {"fingersCap", fingersCap},
            {"usersCap", usersCap},
            {"recCap", recCap},
            {"fingersAv", fingersAv},
            {"usersAv", usersAv},
            {"recAv", recAv},
            {"faces", orNull(faces)},
            {"facesCap", orNull(facesCap)}};
}

std::string MemoryReader::toString() const
{
    std::string out = "{";
    bool first = true;
    const nlohmann::ordered_json json = toJson();
    for (auto it = json.begin(); it != json.end(); ++it) {
        if (!first)
            out += ", ";
        first = false;
        out += it.key() + ": " + it.value().dump();
    }
    return out + "}";
}

MemoryReader MemoryReader::copyWith(std::optional<std::optional<int>> newFaces,
                                    std::optional<std::optional<int>> newFacesCap) const
{
    MemoryReader copy = *this;
    if (newFaces)
        copy.faces = *newFaces;
    if (newFacesCap)
        copy.facesCap = *newFacesCap;
    return copy;
}

} // namespace vantrel
