/*
 * Holds the field tables of the known chunks and the lookups into them. The tables are parallel
 * lists: a position found in chunkIds or timeVariants selects the row in the matching names, sizes
 * and types, and a position within that row selects the field. An entry added, removed or moved in
 * one list therefore has to be changed at the same place in its companions, as the lookups index
 * them without a range check.
 */
#include "wav/wavchunkcatalogue.h"

#include <algorithm>

namespace {

// Compares exactly, including case and trailing blanks, and returns the first match: "fmt" without
// its blank is not found.
template <typename T>
int indexOf(const std::vector<T> &list, const T &value)
{
    const auto it = std::find(list.begin(), list.end(), value);
    return it == list.end() ? -1 : int(it - list.begin());
}

} // namespace

const std::vector<std::string> WavChunkCatalogue::chunkIds = {"fmt ", "fact", "data", "bext",
                                                              "cart", "TIME", "SPL "};

const std::vector<std::vector<std::string>> WavChunkCatalogue::fieldNames = {
    {"FormatTag", "Channels", "SamplesPerSec", "AvgBytesPerSec", "BlockAlign", "BitsPerSample", "Size",
     "ValidBitsPerSample", "ChannelMask", "SubFormatTag", "SubFormat[14]"},
    {"SampleLength"},
    {"sampledData"},
    {"Description", "Originator", "OriginatorReference", "OriginationDate", "OriginationTime",
     "TimeReferenceLow", "TimeReferenceHigh", "Version", "UMID[64]", "LoudnessValue", "LoudnessRange",
     "MaxTruePeakLevel", "MaxMomentaryLoudness", "MaxShortTermLoudness", "Reserved", "CodingHistory"},
    {"Version", "Title", "Artist", "CutID", "ClientID", "Category", "Classification", "OutCue", "StartDate",
     "StartTime", "EndDate", "EndTime", "ProducerAppID", "ProducerAppVersion", "UserDef", "LevelReference",
     "PostTimer", "Reserved", "URL", "TagText"},
    {"fileID", "filetime", "filetimems", "sessionID", "sessiontime", "sessiontimems", "offsetID",
     "offsetvalue"},
    {"SPL"},
};

// Sizes are in bytes, and 0 marks a last field of variable length. The fixed part of "bext" adds
// up to 602 bytes, after which "CodingHistory" takes what is left.
const std::vector<std::vector<int>> WavChunkCatalogue::fieldSizes = {
    {2, 2, 4, 4, 2, 2, 2, 2, 4, 2, 14},
    {4},
    {0},
    {256, 32, 32, 10, 8, 4, 4, 2, 64, 2, 2, 2, 2, 2, 180, 0},
    {4, 64, 64, 64, 64, 64, 64, 64, 10, 8, 10, 8, 64, 64, 64, 4, 64, 276, 1024, 0},
    {8, 18, 2, 8, 18, 2, 8, 12},
    {8},
};

const std::vector<std::vector<int>> WavChunkCatalogue::fieldTypes = {
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0},
    {2},
    {6},
    {5, 5, 5, 5, 5, 1, 1, 2, 0, 3, 3, 3, 3, 3, 6, 6},
    {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
    {5, 5, 3, 5, 5, 3, 5, 1},
    {5},
};

// These names tell two layouts apart and are not chunk ids, so chunkIndex gives -1 for them.
const std::vector<std::string> WavChunkCatalogue::timeVariants = {"TIMEshort", "TIMElong"};

const std::vector<std::vector<std::string>> WavChunkCatalogue::timeFieldNames = {
    {"fileID", "filetime", "filetimems", "sessionID", "sessiontime", "sessiontimems", "offsetID",
     "offsetvalue"},
    {"fileID", "filetime", "filetimems", "sessionID", "sessiontime", "sessiontimems", "offsetID",
     "offsetvalue"},
};

// The layouts differ only in the two millisecond fields, 2 or 6 bytes each, which makes 76 bytes
// for the short one and 84 for the long one.
const std::vector<std::vector<int>> WavChunkCatalogue::timeFieldSizes = {
    {8, 18, 2, 8, 18, 2, 8, 12},
    {8, 18, 6, 8, 18, 6, 8, 12},
};

const std::vector<std::vector<int>> WavChunkCatalogue::timeFieldTypes = {
    {5, 5, 3, 5, 5, 3, 5, 1},
    {5, 5, 3, 5, 5, 3, 5, 1},
};

const std::vector<std::string> WavChunkCatalogue::guanoKeys = {
    "GUANO|Version", "Filter HP",   "Filter LP",     "Firmware Version", "Hardware Version",
    "Humidity",      "Length",      "Loc Accuracy",  "Loc Elevation",    "Loc Position",
    "Make",          "Model",       "Note",          "Original Filename", "Samplerate",
    "Serial",        "Species Auto ID", "Species Manual ID", "Tags",     "TE",
    "Temperature Ext", "Temperature Int", "Timestamp"};

// One entry for each of the 23 keys above. A key added there without raising this count would make
// guanoType read past the end.
const std::vector<int> WavChunkCatalogue::guanoTypes(23, 5);

const std::vector<std::string> WavChunkCatalogue::wamdNames = {
    "version",  "model",      "serial",        "firmware",       "prefix",   "timestamp", "gpsfirst",
    "gpstrack", "software",   "license",       "notes",          "auto_id",  "manual_id", "voicenotes",
    "auto_id_stats", "time_expansion", "program", "runstate", "microphone", "sensitivity"};

// Ids are looked up by value, so they need not equal their positions, though at present they do.
const std::vector<int> WavChunkCatalogue::wamdIds = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                     10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

const std::vector<int> WavChunkCatalogue::wamdTypes = {3, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                                       5, 5, 5, 5, 5, 3, 5, 5, 5, 5};

int WavChunkCatalogue::chunkIndex(const std::string &id)
{
    return indexOf(chunkIds, id);
}

int WavChunkCatalogue::timeVariantIndex(const std::string &variant)
{
    return indexOf(timeVariants, variant);
}

int WavChunkCatalogue::guanoType(const std::string &key)
{
    const int i = indexOf(guanoKeys, key);
    // An unlisted key, such as a vendor's own, gets the same type as the listed ones.
    return i < 0 ? 5 : guanoTypes[size_t(i)];
}

// Takes a record's id, not its position in the table; an unknown id gets type 5.
int WavChunkCatalogue::wamdType(int wamdId)
{
    const int i = indexOf(wamdIds, wamdId);
    return i < 0 ? 5 : wamdTypes[size_t(i)];
}

int WavChunkCatalogue::wamdId(const std::string &name)
{
    const int i = indexOf(wamdNames, name);
    // 0 is a real id, that of "version", so callers have to test for a negative result, as
    // Chunk::getField does.
    return i < 0 ? -1 : wamdIds[size_t(i)];
}
