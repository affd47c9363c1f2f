// The dBase table writer; see kvDBGridExportDBF.h.
//
// Layout written (all numbers little-endian unless said):
// - header: version byte, date (year - 1900, month, day), record count,
//   header length, record length, language driver byte at 29; then one
//   32-byte descriptor per field (name, type letter at 11, offset in the
//   record at 12, length at 16, decimals at 17) and 0x0D. Level 7 tables
//   (dBaseVII) use their own layout: a 68-byte header and 48-byte
//   descriptors (name of 32 bytes, letter at 32, length 33, decimals 34).
// - records: a blank (record present) and the fields; C, D and L values are
//   left-aligned and padded with zero bytes, numbers and memo block numbers
//   right-aligned and padded with blanks as every dBase reader expects.
// - 0x1A after the last record.
// Memo files: dBASE III style (".dbt", 512-byte blocks, text ended by
// 0x1A 0x1A) for dBaseIII, Clipper and unknown versions; dBASE IV style
// (".dbt", blocks of MemoBlockSize, each value behind FF FF 08 00 and its
// length + 8) for dBaseIV, dBaseV and dBaseVII; FoxPro style (".fpt",
// big-endian block size at 6, each value behind its big-endian type and
// length) for dFoxPro.
#include "kvDBGridExportDBF.h"

#include "CodePage.h"
#include "KVTblUtils.h"
#include "SarnError.h"
#include "dbf/DbfTable.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace {

struct TDriver {
    const char* Name;
    uint8_t ID;
    const char* CodePage;
};

// The dBase language drivers: name, byte of the table header, code page.
const TDriver kDrivers[] = {
    {"DBASE DAN CP865", 0x08, "865"},   {"DBASE NLD CP437", 0x09, "437"},   {"DBASE NLD CP850", 0x0A, "850"},
    {"DBASE FIN CP437", 0x0B, "437"},   {"DBASE FRA CP437", 0x0D, "437"},   {"DBASE FRA CP850", 0x0E, "850"},
    {"DBASE DEU CP437", 0x0F, "437"},   {"DBASE DEU CP850", 0x10, "850"},   {"DBASE ITA CP437", 0x11, "437"},
    {"DBASE ITA CP850", 0x12, "850"},   {"DBASE JPN CP932", 0x13, "932"},   {"DBASE ESP CP850", 0x14, "850"},
    {"DBASE SVE CP437", 0x15, "437"},   {"DBASE SVE CP850", 0x16, "850"},   {"DBASE NOR CP865", 0x17, "865"},
    {"DBASE ESP CP437", 0x18, "437"},   {"DBASE ENG CP437", 0x19, "437"},   {"DBASE ENG CP850", 0x1A, "850"},
    {"DBASE FRC CP863", 0x1C, "863"},   {"DBASE FRC CP850", 0x1D, "850"},   {"DBASE CSY CP852", 0x1F, "852"},
    {"DBASE CSY CP867", 0x20, "kamenicky"}, {"DBASE HUN CP852", 0x22, "852"}, {"DBASE PLK CP852", 0x23, "852"},
    {"DBASE PTG CP860", 0x24, "860"},   {"DBASE PTB CP850", 0x25, "850"},   {"DBASE RUS CP866", 0x26, "866"},
    {"DBASE ENU CP850", 0x37, "850"},   {"DBASE CHS CP936", 0x4D, "936"},   {"DBASE KOR CP949", 0x4E, "949"},
    {"DBASE CHT CP950", 0x4F, "950"},   {"DBASE THA CP874", 0x50, "874"},   {"DBASE JPN DIC932", 0x56, "932"},
    {"'ASCII' ANSI", 0x57, "1252"},     {"'WEUROPE' ANSI", 0x58, "1252"},   {"'SPANISH' ANSI", 0x59, "1252"},
    {"HEBREW DBASE", 0x85, "862"},      {"DBASE SLO CP852", 0x87, "852"},   {"DBASE TRK CP857", 0x88, "857"},
    {"DBASE BUL 868", 0x8E, "mik"},
};

constexpr uint8_t kDefaultLDID = 0x1B;

// Bytes 0x80 to 0xFF of 852.
const char16_t kUpper852[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x016F, 0x0107, 0x00E7,
    0x0142, 0x00EB, 0x0150, 0x0151, 0x00EE, 0x0179, 0x00C4, 0x0106,
    0x00C9, 0x0139, 0x013A, 0x00F4, 0x00F6, 0x013D, 0x013E, 0x015A,
    0x015B, 0x00D6, 0x00DC, 0x0164, 0x0165, 0x0141, 0x00D7, 0x010D,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0104, 0x0105, 0x017D, 0x017E,
    0x0118, 0x0119, 0x00AC, 0x017A, 0x010C, 0x015F, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x011A,
    0x015E, 0x2563, 0x2551, 0x2557, 0x255D, 0x017B, 0x017C, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x0102, 0x0103,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x0111, 0x0110, 0x010E, 0x00CB, 0x010F, 0x0147, 0x00CD, 0x00CE,
    0x011B, 0x2518, 0x250C, 0x2588, 0x2584, 0x0162, 0x016E, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x0143, 0x0144, 0x0148, 0x0160, 0x0161,
    0x0154, 0x00DA, 0x0155, 0x0170, 0x00FD, 0x00DD, 0x0163, 0x00B4,
    0x00AD, 0x02DD, 0x02DB, 0x02C7, 0x02D8, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x02D9, 0x0171, 0x0158, 0x0159, 0x25A0, 0x00A0,
};

// Bytes 0x80 to 0xFF of 857.
const char16_t kUpper857[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x0131, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x0130, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x015E, 0x015F,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x011E, 0x011F,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00BA, 0x00AA, 0x00CA, 0x00CB, 0x00C8, 0xFFFD, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0xFFFD,
    0x00D7, 0x00DA, 0x00DB, 0x00D9, 0x00EC, 0x00FF, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0xFFFD, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes 0x80 to 0xFF of 860.
const char16_t kUpper860[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E3, 0x00E0, 0x00C1, 0x00E7,
    0x00EA, 0x00CA, 0x00E8, 0x00CD, 0x00D4, 0x00EC, 0x00C3, 0x00C2,
    0x00C9, 0x00C0, 0x00C8, 0x00F4, 0x00F5, 0x00F2, 0x00DA, 0x00F9,
    0x00CC, 0x00D5, 0x00DC, 0x00A2, 0x00A3, 0x00D9, 0x20A7, 0x00D3,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00D2, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes 0x80 to 0xFF of 862.
const char16_t kUpper862[128] = {
    0x05D0, 0x05D1, 0x05D2, 0x05D3, 0x05D4, 0x05D5, 0x05D6, 0x05D7,
    0x05D8, 0x05D9, 0x05DA, 0x05DB, 0x05DC, 0x05DD, 0x05DE, 0x05DF,
    0x05E0, 0x05E1, 0x05E2, 0x05E3, 0x05E4, 0x05E5, 0x05E6, 0x05E7,
    0x05E8, 0x05E9, 0x05EA, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes 0x80 to 0xFF of 863.
const char16_t kUpper863[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00C2, 0x00E0, 0x00B6, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x2017, 0x00C0, 0x00A7,
    0x00C9, 0x00C8, 0x00CA, 0x00F4, 0x00CB, 0x00CF, 0x00FB, 0x00F9,
    0x00A4, 0x00D4, 0x00DC, 0x00A2, 0x00A3, 0x00D9, 0x00DB, 0x0192,
    0x00A6, 0x00B4, 0x00F3, 0x00FA, 0x00A8, 0x00B8, 0x00B3, 0x00AF,
    0x00CE, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00BE, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes 0x80 to 0xFF of 865.
const char16_t kUpper865[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00A4,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes 0x80 to 0xFF of 866.
const char16_t kUpper866[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Bytes 0x80 to 0xFF of 874.
const char16_t kUpper874[128] = {
    0x20AC, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x2026, 0xFFFD, 0xFFFD,
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
    0x00A0, 0x0E01, 0x0E02, 0x0E03, 0x0E04, 0x0E05, 0x0E06, 0x0E07,
    0x0E08, 0x0E09, 0x0E0A, 0x0E0B, 0x0E0C, 0x0E0D, 0x0E0E, 0x0E0F,
    0x0E10, 0x0E11, 0x0E12, 0x0E13, 0x0E14, 0x0E15, 0x0E16, 0x0E17,
    0x0E18, 0x0E19, 0x0E1A, 0x0E1B, 0x0E1C, 0x0E1D, 0x0E1E, 0x0E1F,
    0x0E20, 0x0E21, 0x0E22, 0x0E23, 0x0E24, 0x0E25, 0x0E26, 0x0E27,
    0x0E28, 0x0E29, 0x0E2A, 0x0E2B, 0x0E2C, 0x0E2D, 0x0E2E, 0x0E2F,
    0x0E30, 0x0E31, 0x0E32, 0x0E33, 0x0E34, 0x0E35, 0x0E36, 0x0E37,
    0x0E38, 0x0E39, 0x0E3A, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0x0E3F,
    0x0E40, 0x0E41, 0x0E42, 0x0E43, 0x0E44, 0x0E45, 0x0E46, 0x0E47,
    0x0E48, 0x0E49, 0x0E4A, 0x0E4B, 0x0E4C, 0x0E4D, 0x0E4E, 0x0E4F,
    0x0E50, 0x0E51, 0x0E52, 0x0E53, 0x0E54, 0x0E55, 0x0E56, 0x0E57,
    0x0E58, 0x0E59, 0x0E5A, 0x0E5B, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD,
};

// Bytes 0x80 to 0xFF of Kamenicky.
const char16_t kUpperKamenicky[128] = {
    0x010C, 0x00FC, 0x00E9, 0x010F, 0x00E4, 0x010E, 0x0164, 0x010D,
    0x011B, 0x011A, 0x0139, 0x00CD, 0x013E, 0x013A, 0x00C4, 0x00C1,
    0x00C9, 0x017E, 0x017D, 0x00F4, 0x00F6, 0x00D3, 0x016F, 0x00DA,
    0x00FD, 0x00D6, 0x00DC, 0x0160, 0x013D, 0x00DD, 0x0158, 0x0165,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x0148, 0x0147, 0x016E, 0x00D4,
    0x0161, 0x0159, 0x0155, 0x0154, 0x00BC, 0x00A7, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Bytes 0x80 to 0xFF of Mik.
const char16_t kUpperMik[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x2563, 0x2551,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2510,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2116, 0x00A7, 0x2557,
    0x255D, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
void RegisterUpper(const char* name, const QStringList& aliases, const char16_t (&upper)[128])
{
    char16_t table[256];
    for (int i = 0; i < 128; ++i) table[i] = char16_t(i);
    for (int i = 0; i < 128; ++i) table[128 + i] = upper[i];
    codepage::RegisterTable(QString::fromLatin1(name), aliases, table);
}

// The long time format of the locale without a time-zone part, as the data
// layer writes times.
QString LongTimeFormat()
{
    QString f = QLocale().timeFormat(QLocale::LongFormat);
    f.remove(QLatin1Char('t'));
    return f.trimmed();
}

void PutLe16(char* p, uint32_t v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}

void PutLe32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}

void PutBe32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * (3 - i))) & 0xFF);
}

QByteArray Le32(uint32_t v)
{
    QByteArray b(4, '\0');
    PutLe32(b.data(), v);
    return b;
}

QByteArray Be32(uint32_t v)
{
    QByteArray b(4, '\0');
    PutBe32(b.data(), v);
    return b;
}

// A level 7 double: big-endian, sign bit set for positive values and all
// bits inverted for negative ones, so that the bytes sort like the numbers.
QByteArray Level7Double(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    if (u & 0x8000000000000000ULL) u = ~u;
    else u |= 0x8000000000000000ULL;
    QByteArray b(8, '\0');
    for (int i = 7; i >= 0; --i) {
        b[i] = char(u & 0xFF);
        u >>= 8;
    }
    return b;
}

bool IsIntegerType(TFieldType t)
{
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

bool IsDecimalType(TFieldType t) { return t == ftBCD || t == ftFMTBcd; }

// Field types a dBASE III or IV table can hold.
bool DBase34Type(TFieldType t)
{
    switch (t) {
    case ftString: case ftSmallint: case ftInteger: case ftWord: case ftBoolean: case ftFloat: case ftCurrency:
    case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftAutoInc: case ftMemo: case ftFmtMemo:
    case ftFixedChar: case ftWideString: case ftLargeint: case ftGuid: case ftFMTBcd: case ftTimeStamp:
        return true;
    default:
        return false;
    }
}

// Milliseconds since midnight of a date-time.
uint32_t MsOfDay(const QDateTime& dt)
{
    return uint32_t(std::max(0, dt.time().msecsSinceStartOfDay()));
}

// The date of a time-only value: the day the data layer counts from.
const QDate kZeroDate(1899, 12, 30);

}  // namespace

void RegisterDBaseCodePages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterUpper("852", {}, kUpper852);
        RegisterUpper("857", {}, kUpper857);
        RegisterUpper("860", {}, kUpper860);
        RegisterUpper("862", {}, kUpper862);
        RegisterUpper("863", {}, kUpper863);
        RegisterUpper("865", {}, kUpper865);
        RegisterUpper("866", {}, kUpper866);
        RegisterUpper("874", {}, kUpper874);
        RegisterUpper("kamenicky", {QStringLiteral("keybcs2"), QStringLiteral("kamenický")}, kUpperKamenicky);
        RegisterUpper("mik", {}, kUpperMik);
    });
}

uint8_t LanguageDriverToLDID(const QString& driverName)
{
    const QString name = driverName.toUpper();
    for (const TDriver& d : kDrivers)
        if (name == QLatin1String(d.Name)) return d.ID;
    return kDefaultLDID;
}

QStringList LanguageDriverNames()
{
    QStringList names;
    for (const TDriver& d : kDrivers) names << QString::fromLatin1(d.Name);
    return names;
}

QString LanguageIDCodePage(uint8_t languageID)
{
    RegisterDBaseCodePages();
    for (const TDriver& d : kDrivers)
        if (d.ID == languageID) return QString::fromLatin1(d.CodePage);
    QString cp = dbf::CodePageOfLanguageByte(languageID);
    if (cp.isEmpty() || !codepage::IsKnown(cp)) cp = QStringLiteral("437");
    return cp;
}

// ---- TKVExport2DBF ---------------------------------------------------------

TKVExport2DBF::TKVExport2DBF()
{
    RegisterDBaseCodePages();
}

TKVExport2DBF::~TKVExport2DBF()
{
    CloseMemo(!saving_);
}

void TKVExport2DBF::SetVersion(TdBaseVersion v)
{
    if (v == version_) return;
    version_ = v;
    if (v == dBaseIII) {
        memoBlockSize_ = 512;
        languageID_ = 0;
    } else {
        memoBlockSize_ = 1024;
        languageID_ = kDefaultLDID;
    }
}

void TKVExport2DBF::SetLanguageID(uint8_t v)
{
    if (version_ == dBaseIII) return;
    languageID_ = v;
}

bool TKVExport2DBF::DBase3Memo() const
{
    return version_ == dBaseIII || version_ == dClipper || version_ == dUnknown;
}

bool TKVExport2DBF::FoxMemo() const { return version_ == dFoxPro; }

int TKVExport2DBF::EffectiveBlockSize() const
{
    if (DBase3Memo()) return 512;
    const int b = memoBlockSize_ == 0 ? 512 : int(memoBlockSize_);
    if (FoxMemo()) return b;
    return (b + 511) / 512 * 512;  // dBase IV style blocks are whole 512-byte units
}

TDBFFieldDef TKVExport2DBF::GetFieldDef(const TExportColumn& column) const
{
    TField* f = column.Field;
    if (!f) return {'C', 1, 0};
    const TFieldType t = f->DataType();
    const bool v7 = version_ == dBaseVII, fox = version_ == dFoxPro, d3 = version_ == dBaseIII;
    const bool d34 = d3 || version_ == dBaseIV;
    TDBFFieldDef d;
    switch (t) {
    case ftSmallint: case ftWord: case ftFloat: case ftLargeint:
        d.Type = 'N';
        break;
    case ftInteger:
        d.Type = v7 ? 'I' : 'N';
        break;
    case ftAutoInc:
        d.Type = v7 ? '+' : 'N';
        break;
    case ftBoolean:
        d.Type = 'L';
        break;
    case ftCurrency: case ftBCD: case ftFMTBcd:
        d.Type = fox ? 'Y' : 'N';
        break;
    case ftDate:
        d.Type = 'D';
        break;
    case ftTime:
        d.Type = v7 ? '@' : fox ? 'T' : 'C';
        if (d.Type == 'C') d.Length = int(LongTimeFormat().size()) + 1;
        break;
    case ftDateTime: case ftTimeStamp:
        d.Type = v7 ? '@' : fox ? 'T' : d3 ? 'C' : 'D';
        if (d.Type == 'C') d.Length = 30;
        break;
    case ftBlob: case ftGraphic: case ftParadoxOle: case ftTypedBinary:
        d.Type = d34 ? 'C' : 'B';
        if (d34) d.Length = 1;
        break;
    case ftDBaseOle:
        d.Type = d34 ? 'C' : 'G';
        if (d34) d.Length = 1;
        break;
    case ftMemo: case ftFmtMemo:
        d.Type = 'M';
        break;
    case ftGuid:
        // A GUID is text ("{...}", 38 characters), never a number.
        d.Type = 'C';
        d.Length = f->Size() > 0 ? f->Size() : 38;
        break;
    default:
        d.Type = 'C';
        break;
    }

    switch (d.Type) {
    case '+': case 'I': d.Length = 4; break;
    case '@': case 'D': case 'O': d.Length = 8; break;
    case 'B': case 'G': case 'M': d.Length = 10; break;
    case 'L': d.Length = 1; break;
    case 'Y': d.Length = 8; d.Decimals = 4; break;
    case 'T': d.Length = (d3 || fox) ? 8 : 14; break;
    case 'C':
        if (d.Length == 0) d.Length = f->Size();
        // A character field holds at most 254 bytes: longer text (or text of
        // unknown size) goes to the memo file whole instead of being cut or
        // given a length the descriptor cannot store.
        if (d.Length < 1 || d.Length > 254) {
            d.Type = 'M';
            d.Length = 10;
        }
        break;
    case 'N': {
        switch (t) {
        case ftSmallint: case ftWord: d.Length = 4; break;
        case ftInteger: case ftAutoInc: d.Length = 9; break;
        case ftLargeint: d.Length = 20; break;  // every 64-bit value fits
        case ftFloat: d.Length = 18; d.Decimals = 9; break;
        case ftCurrency: d.Length = d3 ? 18 : 20; d.Decimals = 4; break;
        default:  // decimals: the column's own digits when the source says them
            if (f->Precision() > 0) {
                d.Decimals = std::max(0, f->Size());
                d.Length = f->Precision() + 1 + (d.Decimals > 0 ? 1 : 0);
            } else {
                d.Length = 20;
                d.Decimals = f->Size() > 0 ? f->Size() : 4;
            }
            break;
        }
        d.Length = std::clamp(d.Length, 1, 20);
        d.Decimals = std::clamp(d.Decimals, 0, std::max(0, d.Length - 2));
        break;
    }
    default:
        break;
    }
    return d;
}

void TKVExport2DBF::BuildDefaultMappings()
{
    TExportGrid* grid = Grid();
    if (!grid || !grid->DataSet() || !grid->DataSet()->Active()) return;
    QList<TExportMapping>& maps = MutableMappings();
    // Lines this call has already put in shape stay as they are (turning
    // them round again would swap field and name back).
    if (!maps.isEmpty() && maps == lastBuilt_) return;
    if (maps.isEmpty()) {
        for (int i = 0; i < grid->ColumnCount(); ++i) {
            const TExportColumn c = grid->Column(i);
            if (!c.Visible && !IncludeInvisibleColumns()) continue;
            maps.append({c.FieldName.toUpper(), c.FieldName});
        }
    }
    // Lines are name "=" field here; a line without a field names the field
    // itself.
    QStringList lines;
    for (const TExportMapping& m : maps) lines << m.FieldName + QLatin1Char('=') + (m.Title.isEmpty() ? m.FieldName : m.Title);
    MakeValidFieldNames(lines, dbkDBase);
    QList<TExportMapping> built;
    for (const QString& line : lines) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        built.append({line.mid(eq + 1), line.left(eq)});
    }
    // Columns the table cannot hold are left out.
    auto dropped = [&](const TExportMapping& m) {
        const int idx = grid->FieldColumnIndex(m.FieldName);
        if (idx < 0) return false;  // the export reports the missing field
        TField* f = grid->Column(idx).Field;
        if (!f) return true;
        const TFieldType t = f->DataType();
        if (!IncludeMemo() && (t == ftMemo || t == ftFmtMemo)) return true;
        if ((version_ == dBaseIII || version_ == dBaseIV) && !DBase34Type(t)) return true;
        return false;
    };
    built.erase(std::remove_if(built.begin(), built.end(), dropped), built.end());
    maps = built;
    lastBuilt_ = built;
}

void TKVExport2DBF::Assign(const TKVExport& source)
{
    TKVExport::Assign(source);
    const auto* dbf = dynamic_cast<const TKVExport2DBF*>(&source);
    lastBuilt_ = dbf && dbf->Mappings() == dbf->lastBuilt_ ? dbf->lastBuilt_ : QList<TExportMapping>();
}

QByteArray TKVExport2DBF::EncodeText(const QString& text, int maxBytes)
{
    int bad = 0;
    QByteArray b = codepage::Encode(text, codePage_, &bad);
    if (maxBytes < 0 || b.size() <= maxBytes) {
        unmappable_ += bad;
        return b;
    }
    if (singleByte_) {
        unmappable_ += bad;
        b.truncate(maxBytes);
        return b;
    }
    // A double-byte code page: the longest run of whole characters that fits.
    const QList<uint> cps = text.toUcs4();
    qsizetype lo = 0, hi = cps.size();
    while (lo < hi) {
        const qsizetype mid = (lo + hi + 1) / 2;
        if (codepage::Encode(QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), mid), codePage_).size() <= maxBytes)
            lo = mid;
        else
            hi = mid - 1;
    }
    b = codepage::Encode(QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), lo), codePage_, &bad);
    unmappable_ += bad;
    return b;
}

void TKVExport2DBF::WriteHeader()
{
    CloseMemo(false);  // what an earlier, failed export left open
    memoFileName_.clear();
    overflows_ = 0;
    unmappable_ = 0;
    fields_.clear();
    codePage_ = LanguageIDCodePage(languageID_);
    singleByte_ = codepage::IsSingleByte(codePage_);

    const QList<TExportColumn>& cols = MappedColumns();
    const bool v7 = version_ == dBaseVII;
    hasMemo_ = false;
    int recLen = 1;
    for (const TExportColumn& c : cols) {
        TOutField of;
        of.Def = GetFieldDef(c);
        of.FieldType = c.Field ? c.Field->DataType() : ftUnknown;
        if (of.Def.Type == 'B' || of.Def.Type == 'G' || of.Def.Type == 'M') hasMemo_ = true;
        recLen += of.Def.Length;
        fields_.push_back(of);
    }
    const int n = int(fields_.size());
    const qint64 headerLen = v7 ? 68 + 48 * qint64(n) + 1 : 32 * qint64(n) + 33;
    if (headerLen > 65535)
        throw ESarnError(QStringLiteral("A dBase table cannot hold %1 fields.").arg(n));
    if (recLen > 65535)
        throw ESarnError(QStringLiteral("The fields of a dBase table take at most 65535 bytes a record; these take %1.").arg(recLen));
    recordLength_ = recLen;
    headerLength_ = int(headerLen);

    FlushBuffer();
    QIODevice* s = Stream();
    headerPos_ = (s && !s->isSequential()) ? s->pos() : -1;

    QByteArray h(headerLength_, '\0');
    char* p = h.data();
    uint8_t vb;
    switch (version_) {
    case dBaseIV: case dBaseV: vb = hasMemo_ ? 0x8B : 0x03; break;
    case dBaseVII: vb = hasMemo_ ? 0x8C : 0x04; break;
    case dFoxPro: vb = hasMemo_ ? 0xF5 : 0x03; break;
    default: vb = hasMemo_ ? 0x83 : 0x03; break;
    }
    const QDate today = headerDate_.isValid() ? headerDate_ : QDate::currentDate();
    p[0] = char(vb);
    p[1] = char(std::clamp(today.year() - 1900, 0, 255));
    p[2] = char(today.month());
    p[3] = char(today.day());
    PutLe32(p + 4, 0);
    PutLe16(p + 8, uint32_t(headerLength_));
    PutLe16(p + 10, uint32_t(recordLength_));
    p[29] = char(languageID_);

    int offset = 1;
    for (int i = 0; i < n; ++i) {
        const TDBFFieldDef& d = fields_[size_t(i)].Def;
        QByteArray name = EncodeText(Mappings().at(i).Title, 10);
        if (v7) {
            char* q = p + 68 + 48 * i;
            std::memcpy(q, name.constData(), size_t(name.size()));
            q[32] = d.Type;
            q[33] = char(d.Length);
            q[34] = char(d.Decimals);
        } else {
            char* q = p + 32 + 32 * i;
            std::memcpy(q, name.constData(), size_t(name.size()));
            q[11] = d.Type;
            PutLe32(q + 12, uint32_t(offset));
            q[16] = char(d.Length);
            q[17] = char(d.Decimals);
        }
        offset += d.Length;
    }
    p[headerLength_ - 1] = 0x0D;
    WriteString(h);
    if (hasMemo_) OpenMemo();
    if (OnWriteHeader) OnWriteHeader(this);
}

void TKVExport2DBF::OpenMemo()
{
    if (FileName().isEmpty())
        throw ESarnError(QStringLiteral("The table has memo fields, and its memo file is named after the table: set the file name first."));
    const QFileInfo fi(FileName());
    memoFileName_ = fi.dir().filePath(fi.completeBaseName() + (FoxMemo() ? QStringLiteral(".fpt") : QStringLiteral(".dbt")));
    std::unique_ptr<QFileDevice> f;
    bool ok;
    if (saving_) {
        auto sf = std::make_unique<QSaveFile>(memoFileName_);
        ok = sf->open(QIODevice::WriteOnly);
        f = std::move(sf);
    } else {
        auto qf = std::make_unique<QFile>(memoFileName_);
        ok = qf->open(QIODevice::ReadWrite | QIODevice::Truncate);
        f = std::move(qf);
    }
    if (!ok) {
        const QString why = f->errorString();
        throw ESarnError(QStringLiteral("Cannot create file \"%1\". %2").arg(memoFileName_, why));
    }
    const int b = EffectiveBlockSize();
    QByteArray h;
    if (DBase3Memo()) {
        h = QByteArray(512, '\0');
        PutLe32(h.data(), 1);
    } else if (FoxMemo()) {
        const int headerBlocks = (512 + b - 1) / b;
        h = QByteArray(headerBlocks * b, '\0');
        PutBe32(h.data(), uint32_t(headerBlocks));
        h[6] = char((b >> 8) & 0xFF);
        h[7] = char(b & 0xFF);
    } else {
        h = QByteArray(b, '\0');
        PutLe32(h.data(), 1);
        const QByteArray base = EncodeText(fi.completeBaseName().toUpper(), 8);
        std::memcpy(h.data() + 8, base.constData(), size_t(base.size()));
        PutLe16(h.data() + 20, uint32_t(b));
    }
    if (f->write(h) != h.size())
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(memoFileName_, f->errorString()));
    memoSize_ = h.size();
    memoStream_ = std::move(f);
}

uint32_t TKVExport2DBF::WriteMemo(const QByteArray& data, bool text, bool object)
{
    if (!memoStream_) OpenMemo();
    const int b = EffectiveBlockSize();
    if (qint64(data.size()) > qint64(0xFFFFFFFFLL) - 8)
        throw ESarnError(QStringLiteral("A memo value of %1 bytes is too large for a memo file.").arg(data.size()));
    const qint64 block = memoSize_ / b;
    if (block > qint64(9999999999LL) || block > qint64(0xFFFFFFFFLL))
        throw ESarnError(QStringLiteral("The memo file \"%1\" is full.").arg(memoFileName_));
    QByteArray rec;
    char fill = '\0';
    if (DBase3Memo()) {
        rec = data + QByteArray("\x1A\x1A", 2);
    } else if (FoxMemo()) {
        rec = Be32(text ? 1u : object ? 2u : 0u) + Be32(uint32_t(data.size())) + data;
    } else {
        rec = QByteArray("\xFF\xFF\x08\x00", 4) + Le32(uint32_t(data.size() + 8)) + data;
        if (text) {
            if (rec.size() % b != 0) rec += '\0';
            fill = ' ';
        }
    }
    if (rec.size() % b != 0) rec += QByteArray(b - rec.size() % b, fill);
    QFileDevice* f = memoStream_.get();
    auto fail = [&] {
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(memoFileName_, f->errorString()));
    };
    if (!f->seek(memoSize_) || f->write(rec) != rec.size()) fail();
    memoSize_ += rec.size();
    // The next free block, so that the file is whole after every value.
    const uint32_t next = uint32_t(memoSize_ / b);
    if (!f->seek(0) || f->write(FoxMemo() ? Be32(next) : Le32(next)) != 4) fail();
    return uint32_t(block);
}

void TKVExport2DBF::CloseMemo(bool keep)
{
    if (!memoStream_) return;
    std::unique_ptr<QFileDevice> f = std::move(memoStream_);
    if (auto* sf = dynamic_cast<QSaveFile*>(f.get())) {
        if (keep) pendingMemo_ = std::move(f);
        else sf->cancelWriting();
        return;
    }
    f->close();
}

void TKVExport2DBF::WriteRecord()
{
    fieldIndex_ = 0;
    WriteChar(' ');
    TKVExport::WriteRecord();
}

QByteArray TKVExport2DBF::NumberText(const TField* field, const TDBFFieldDef& def)
{
    QByteArray s;
    const TFieldType t = field->DataType();
    if (IsIntegerType(t) || (IsDecimalType(t) && def.Decimals == 0 && field->Size() <= 0)) {
        s = QByteArray::number(field->AsLargeInt());
        if (def.Decimals > 0) s += '.' + QByteArray(def.Decimals, '0');
    } else {
        const double v = field->AsFloat();
        if (std::isfinite(v)) {
            // Fewer decimals before no value at all: 1234567890.123456789 in
            // N(18,9) keeps seven of them.
            for (int dec = def.Decimals; dec >= 0; --dec) {
                s = QByteArray::number(v, 'f', dec);
                if (s.startsWith('-') && s.count('0') + s.count('.') == s.size() - 1) s.remove(0, 1);  // no "-0.00"
                if (s.size() <= def.Length) break;
            }
        }
    }
    if (s.isEmpty() || s.size() > def.Length) {
        ++overflows_;
        return QByteArray(def.Length, '*');
    }
    return QByteArray(def.Length - s.size(), ' ') + s;
}

void TKVExport2DBF::WriteField(const TExportColumn& column)
{
    if (fieldIndex_ >= int(fields_.size())) return;
    const TOutField& of = fields_[size_t(fieldIndex_++)];
    const TDBFFieldDef& d = of.Def;
    TField* f = column.Field;
    const bool binaryField = d.Type == 'I' || d.Type == '+' || d.Type == '@' || d.Type == 'Y' || d.Type == 'T';
    if (!f || f->IsNull()) {
        // Binary fields are null when all zero; the others when blank.
        WriteString(QByteArray(d.Length, binaryField ? '\0' : ' '));
        return;
    }
    QByteArray v;
    switch (d.Type) {
    case 'N':
        WriteString(NumberText(f, d));
        return;
    case 'C':
        v = EncodeText(f->AsString(), d.Length);
        break;
    case 'D': {
        const QDate date = f->AsDateTime().date();
        if (!date.isValid() || date.year() < 1 || date.year() > 9999) {
            WriteString(QByteArray(d.Length, ' '));
            return;
        }
        v = QStringLiteral("%1%2%3")
                .arg(date.year(), 4, 10, QLatin1Char('0'))
                .arg(date.month(), 2, 10, QLatin1Char('0'))
                .arg(date.day(), 2, 10, QLatin1Char('0'))
                .toLatin1();
        break;
    }
    case 'L':
        v = f->AsBoolean() ? "T" : "F";
        break;
    case 'I': case '+': {
        // Level 7 integers: big-endian with the sign bit flipped.
        const qint64 x = f->AsLargeInt();
        if (x < INT32_MIN || x > INT32_MAX) {
            ++overflows_;
            WriteString(QByteArray(d.Length, '\0'));
            return;
        }
        v = Be32(uint32_t(int32_t(x)) ^ 0x80000000u);
        break;
    }
    case 'Y': {
        const double x = std::round(f->AsFloat() * 10000.0);
        if (!std::isfinite(x) || std::fabs(x) >= 9.2e18) {
            ++overflows_;
            WriteString(QByteArray(d.Length, '\0'));
            return;
        }
        const auto u = uint64_t(int64_t(x));
        v = Le32(uint32_t(u & 0xFFFFFFFFu)) + Le32(uint32_t(u >> 32));
        break;
    }
    case 'T': case '@': {
        const QDateTime dt = f->AsDateTime();
        const QDate date = of.FieldType == ftTime ? kZeroDate : dt.date();
        if (!date.isValid()) {
            WriteString(QByteArray(d.Length, '\0'));
            return;
        }
        if (d.Type == 'T')
            v = Le32(uint32_t(date.toJulianDay())) + Le32(MsOfDay(dt));
        else
            v = Level7Double(double(date.toJulianDay()) * 86400000.0 + MsOfDay(dt));
        break;
    }
    case 'M': case 'B': case 'G': {
        QByteArray data;
        const bool text = d.Type == 'M';
        if (text) {
            const QString s = f->AsString();
            if (s.isEmpty()) {
                WriteString(QByteArray(d.Length, ' '));
                return;
            }
            data = EncodeText(s, -1);
        } else {
            QBuffer buf(&data);
            buf.open(QIODevice::WriteOnly);
            f->SaveToStream(buf);
        }
        const uint32_t block = WriteMemo(data, text, d.Type == 'G');
        const QByteArray num = QByteArray::number(block);
        WriteString(QByteArray(d.Length - num.size(), ' ') + num);
        return;
    }
    default:
        v = EncodeText(f->AsString(), d.Length);
        break;
    }
    if (v.size() > d.Length) v.truncate(d.Length);
    WriteString(v);
    if (v.size() < d.Length) WriteString(QByteArray(d.Length - v.size(), '\0'));
}

void TKVExport2DBF::WriteFooter()
{
    FlushBuffer();
    if (memoStream_ && !memoStream_->flush())
        throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(memoFileName_, memoStream_->errorString()));
    CloseMemo(true);
    if (OnWriteFooter) OnWriteFooter(this);
    FlushBuffer();
    QIODevice* s = Stream();
    if (s && headerPos_ >= 0 && recordLength_ > 0) {
        // The count of whole records the file holds: never more than the
        // table really has, even after a failed write.
        const qint64 dataStart = headerPos_ + headerLength_;
        const qint64 end = s->size();
        const qint64 whole = std::max<qint64>(0, end - dataStart) / recordLength_;
        const qint64 count = std::min<qint64>({qint64(RowsWritten()), whole, qint64(0xFFFFFFFFLL)});
        const qint64 dataEnd = dataStart + count * recordLength_;
        auto fail = [&] {
            throw ESarnError(QStringLiteral("Stream write error. %1").arg(s->errorString()));
        };
        if (end > dataEnd)
            if (auto* fd = dynamic_cast<QFileDevice*>(s)) fd->resize(dataEnd);
        if (!s->seek(headerPos_ + 4) || s->write(Le32(uint32_t(count))) != 4 || !s->seek(dataEnd)) fail();
    }
    WriteChar(0x1A);
}

void TKVExport2DBF::SaveToFile(const QString& fileName)
{
    SetFileName(fileName);
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        SetFileName(QString());
        throw ESarnError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
    }
    saving_ = true;
    pendingMemo_.reset();
    try {
        SaveToStream(&file);
        if (auto* memo = dynamic_cast<QSaveFile*>(pendingMemo_.get()))
            if (!memo->commit())
                throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(memoFileName_, memo->errorString()));
        pendingMemo_.reset();
        if (!file.commit())
            throw ESarnError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
    } catch (...) {
        file.cancelWriting();
        CloseMemo(false);
        pendingMemo_.reset();
        saving_ = false;
        SetFileName(QString());
        throw;
    }
    saving_ = false;
    SetFileName(QString());
}
