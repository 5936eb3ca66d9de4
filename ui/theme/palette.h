#pragma once
// The colour tokens of the dark look. Every visible colour of the program comes
// from here: widgets that paint themselves read the constants, the style sheet
// names them as "@" + token name (see theme.h), and the application palette is
// built from them.

#include <QMap>
#include <QString>
#include <string_view>

namespace ui::theme {

// Surfaces, darkest first.
inline constexpr char BG_0[] = "#14161b";
inline constexpr char BG_1[] = "#1b1e25";
inline constexpr char BG_2[] = "#232730";
inline constexpr char BG_3[] = "#2d323d";
inline constexpr char BORDER[] = "#353b47";

inline constexpr char TEXT[] = "#dfe4ec";
inline constexpr char TEXT_DIM[] = "#8d95a5";
inline constexpr char TEXT_INV[] = "#0d0f13";

inline constexpr char ACCENT[] = "#4c8dff";
inline constexpr char ACCENT_HOVER[] = "#6ba0ff";
inline constexpr char ACCENT_DIM[] = "#2f5fb0";

inline constexpr char OK[] = "#3fb950";
inline constexpr char OK_HOVER[] = "#4fd162";
inline constexpr char WARN[] = "#d9a333";
inline constexpr char ERR[] = "#f2564a";
inline constexpr char ERR_HOVER[] = "#ff6f63";
inline constexpr char TX[] = "#e5484d";

// Seven-segment clock.
inline constexpr char SEG_BG[] = "#0d0f13";
inline constexpr char SEG_ON[] = "#ff9d2e";
inline constexpr char SEG_OFF[] = "#1e1915";
inline constexpr char SEG_UTC_ON[] = "#4cd9ff";
inline constexpr char SEG_UTC_OFF[] = "#111b21";

// Analogue VU meter.
inline constexpr char VU_BEZEL[] = "#1d1f24";
inline constexpr char VU_BEZEL_HI[] = "#4a4f5a";
inline constexpr char VU_BEZEL_LO[] = "#0b0c0f";
inline constexpr char VU_SCREW[] = "#8a8f99";
inline constexpr char VU_FACE_GLOW[] = "#ffd76a";
inline constexpr char VU_FACE[] = "#f3ab21";
inline constexpr char VU_FACE_EDGE[] = "#8a4c07";
inline constexpr char VU_FACE_DARK[] = "#2a1502";
inline constexpr char VU_SCALE[] = "#160f04";
inline constexpr char VU_SCALE_DIM[] = "#4a3208";
inline constexpr char VU_NEEDLE[] = "#120c03";
inline constexpr char VU_NEEDLE_SHADOW[] = "#6b3c05";
inline constexpr char VU_RED[] = "#d81f1f";
inline constexpr char VU_GLASS[] = "#ffffff";
// The meter's lamps share the receive and transmit colours of the rest of the window.
inline constexpr char VU_LAMP_RX[] = "#3fb950";  // == OK
inline constexpr char VU_LAMP_TX[] = "#e5484d";  // == TX
static_assert(std::string_view(VU_LAMP_RX) == OK && std::string_view(VU_LAMP_TX) == TX);

// Not a colour: the monospaced font families, first choice first.
inline constexpr char MONO[] = "'DejaVu Sans Mono', 'Liberation Mono', Consolas, monospace";

struct Token {
    const char* name;
    const char* value;
};

// Every token above, by name, for the style sheet. Keep it complete: the sheet
// can only use what is listed here.
inline constexpr Token TOKENS[] = {
    {"BG_0", BG_0},
    {"BG_1", BG_1},
    {"BG_2", BG_2},
    {"BG_3", BG_3},
    {"BORDER", BORDER},
    {"TEXT", TEXT},
    {"TEXT_DIM", TEXT_DIM},
    {"TEXT_INV", TEXT_INV},
    {"ACCENT", ACCENT},
    {"ACCENT_HOVER", ACCENT_HOVER},
    {"ACCENT_DIM", ACCENT_DIM},
    {"OK", OK},
    {"OK_HOVER", OK_HOVER},
    {"WARN", WARN},
    {"ERR", ERR},
    {"ERR_HOVER", ERR_HOVER},
    {"TX", TX},
    {"SEG_BG", SEG_BG},
    {"SEG_ON", SEG_ON},
    {"SEG_OFF", SEG_OFF},
    {"SEG_UTC_ON", SEG_UTC_ON},
    {"SEG_UTC_OFF", SEG_UTC_OFF},
    {"VU_BEZEL", VU_BEZEL},
    {"VU_BEZEL_HI", VU_BEZEL_HI},
    {"VU_BEZEL_LO", VU_BEZEL_LO},
    {"VU_SCREW", VU_SCREW},
    {"VU_FACE_GLOW", VU_FACE_GLOW},
    {"VU_FACE", VU_FACE},
    {"VU_FACE_EDGE", VU_FACE_EDGE},
    {"VU_FACE_DARK", VU_FACE_DARK},
    {"VU_SCALE", VU_SCALE},
    {"VU_SCALE_DIM", VU_SCALE_DIM},
    {"VU_NEEDLE", VU_NEEDLE},
    {"VU_NEEDLE_SHADOW", VU_NEEDLE_SHADOW},
    {"VU_RED", VU_RED},
    {"VU_GLASS", VU_GLASS},
    {"VU_LAMP_RX", VU_LAMP_RX},
    {"VU_LAMP_TX", VU_LAMP_TX},
    {"MONO", MONO},
};

// Band name -> colour of the band cells in the logbook.
inline const QMap<QString, QString> BAND_COLORS = {
    {QStringLiteral("160m"), QStringLiteral("#8f7ae5")},
    {QStringLiteral("80m"), QStringLiteral("#e5787a")},
    {QStringLiteral("60m"), QStringLiteral("#e59a55")},
    {QStringLiteral("40m"), QStringLiteral("#d9c04a")},
    {QStringLiteral("30m"), QStringLiteral("#8fd94a")},
    {QStringLiteral("20m"), QStringLiteral("#3fb950")},
    {QStringLiteral("17m"), QStringLiteral("#3fb9a5")},
    {QStringLiteral("15m"), QStringLiteral("#4cb2ff")},
    {QStringLiteral("12m"), QStringLiteral("#4c8dff")},
    {QStringLiteral("10m"), QStringLiteral("#8f7aff")},
    {QStringLiteral("6m"), QStringLiteral("#d97ae5")},
    {QStringLiteral("2m"), QStringLiteral("#e57ab9")},
    {QStringLiteral("70cm"), QStringLiteral("#e5a07a")},
};

}  // namespace ui::theme
