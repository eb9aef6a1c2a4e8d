#pragma once

#include <string>
#include <vector>

// Constant layouts of the RIFF/WAVE chunks we know field by field, the two TIME layouts, the
// GUANO well-known keys and the WAMD record ids. Read-only after static initialisation, so
// readers on several threads share it without a lock.
struct WavChunkCatalogue
{
    static const std::vector<std::string> chunkIds;
    static const std::vector<std::vector<std::string>> fieldNames;
    static const std::vector<std::vector<int>> fieldSizes;
    static const std::vector<std::vector<int>> fieldTypes;

    static const std::vector<std::string> timeVariants;
    static const std::vector<std::vector<std::string>> timeFieldNames;
    static const std::vector<std::vector<int>> timeFieldSizes;
    static const std::vector<std::vector<int>> timeFieldTypes;

    static const std::vector<std::string> guanoKeys;
    static const std::vector<int> guanoTypes;

    static const std::vector<std::string> wamdNames;
    static const std::vector<int> wamdIds;
    static const std::vector<int> wamdTypes;

    // Position of id in chunkIds, or -1 when it is not a catalogue chunk.
    static int chunkIndex(const std::string &id);
    // Position of "TIMEshort" or "TIMElong" in timeVariants, or -1.
    static int timeVariantIndex(const std::string &variant);
    static int guanoType(const std::string &key);
    static int wamdType(int wamdId);
    // WAMD id of a WAMD field name, or -1 when the name is not in the table.
    static int wamdId(const std::string &name);
};
