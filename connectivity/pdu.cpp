/*
 * Converts between SMS messages and the hexadecimal PDU text a modem exchanges, following GSM
 * 03.40 for the fields and GSM 03.38 for the 7-bit alphabet. For sending, the setters fill the
 * object and encode() lays out service centre, destination, coding scheme and user data into pdu.
 * For receiving, decode() walks pdu from readPosition, takes the service centre and the first
 * octet, and then hands over to the delivery or the status-report decoder. Both directions share
 * the free helpers for hex pairs, swapped digits, septet packing and user-data headers. The
 * alphabet has to be set before setText(), and decode() can return true while errorText holds a
 * warning.
 */
#include "connectivity/pdu.h"

#include <QLoggingCategory>

#include <algorithm>

namespace {

Q_LOGGING_CATEGORY(lcPdu, "vespera.connectivity.pdu")

// Longest address a GSM 03.40 address field holds, in digits.
constexpr int MaxAddressDigits = 20;
// Largest user-data header the decoder keeps, in octets.
constexpr int MaxHeaderOctets = 170;
// Limit at which describing a header stops. It is tested after an element has been appended, so a
// description can end up longer than this by part of one element name.
constexpr int MaxDescriptionLength = 512;

// Accepts both letter cases, because modems and callers may deliver either. The -1 for anything
// else is what hexOctet() and isHexChar() rely on to detect bad text.
int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool isDecimal(char c)
{
    return c >= '0' && c <= '9';
}

// An empty text passes, as std::all_of is true for an empty range. Callers that need a certain
// number of characters check the size themselves, as readTimeStamp() does.
bool allOf(const QByteArray &text, bool (*test)(char))
{
    return std::all_of(text.cbegin(), text.cend(), test);
}

bool isHexChar(char c)
{
    return hexDigitValue(c) >= 0;
}

bool isFChar(char c)
{
    return c == 'F' || c == 'f';
}

// Writes exactly two upper-case digits and uses the low eight bits only, so 0x1F4 would come out
// as "F4". Values have to be brought into 0..255 beforehand if that matters, as encode() does for
// the validity.
void appendHex(QByteArray &out, int octet)
{
    static const char digits[] = "0123456789ABCDEF";
    out.append(digits[(octet >> 4) & 0x0F]);
    out.append(digits[octet & 0x0F]);
}

// Header octets as plain hexadecimal pairs: blanks dropped, an odd trailing digit dropped,
// at most maxOctets octets.
QByteArray headerHex(const QByteArray &udhText, int maxOctets)
{
    QByteArray hex = udhText;
    hex.replace(' ', QByteArray());
    const int octets = std::min(int(hex.size() / 2), maxOctets);
    return hex.left(2 * octets).toUpper();
}

const char *informationElementName(int id)
{
    // Indexed directly by the element identifier, so the order is fixed and the table has to cover
    // 0x00 to 0x1A without a gap. An entry added or dropped means adapting the bound tested below.
    static const char *const named[] = {
        "Concatenated short messages, 8-bit reference number",
        "Special SMS Message Indication",
        "Reserved",
        "unknown",
        "Application port addressing scheme, 8 bit address",
        "Application port addressing scheme, 16 bit address",
        "SMSC Control Parameters",
        "UDH Source Indicator",
        "Concatenated short message, 16-bit reference number",
        "Wireless Control Message Protocol",
        "Text Formatting",
        "Predefined Sound",
        "User Defined Sound (iMelody max 128 bytes)",
        "Predefined Animation",
        "Large Animation (16*16 times 4 = 32*4 =128 bytes)",
        "Small Animation (8*8 times 4 = 8*4 =32 bytes)",
        "Large Picture (32*32 = 128 bytes)",
        "Small Picture (16*16 = 32 bytes)",
        "Variable Picture",
        "User prompt indicator",
        "Extended Object",
        "Reused Extended Object",
        "Compression Control",
        "Object Distribution Indicator",
        "Standard WVG object",
        "Character Size WVG object",
        "Extended Object Data Request Command",
    };
    // describeUserDataHeader() passes the result of hexOctet() unchecked, so a negative error code
    // can arrive here and must not reach the table.
    if (id < 0)
        return "unknown";
    if (id <= 0x1A)
        return named[id];
    if (id <= 0x1F)
        return "Reserved for future EMS features";
    switch (id) {
    case 0x20:
        return "RFC 822 E-Mail Header";
    case 0x21:
        return "Hyperlink format element";
    case 0x22:
        return "Reply Address Element";
    case 0x23:
        return "Enhanced Voice Mail Information";
    default:
        break;
    }
    if (id >= 0x70 && id <= 0x7F)
        return "(U)SIM Toolkit Security Headers";
    if (id >= 0x80 && id <= 0x9F)
        return "SME to SME specific use";
    if (id >= 0xC0 && id <= 0xDF)
        return "SC specific use";
    return "Reserved for future use";
}

// Reads count octets of hexadecimal text at pos; false when one is missing or bad.
bool readOctets(const QByteArray &text, int pos, int count, QByteArray &octets)
{
    octets.clear();
    // Compares what is left after pos with two characters per octet. A count of zero at the end of
    // the text succeeds with an empty result, which is how a message without user data is read.
    if (count < 0 || text.size() - pos < 2 * count)
        return false;
    octets.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int v = hexOctet(text, pos + 2 * i);
        if (v < 0)
            return false;
        octets.append(char(v));
    }
    return true;
}

// Septet i of a packed area, least significant bit first.
int septetAt(const QByteArray &packed, int bitPosition)
{
    int value = 0;
    for (int b = 0; b < 7; ++b) {
        const int bit = bitPosition + b;
        // Bits behind the end of the packed area read as zero. A septet usually spans two octets:
        // septet 1 starts at bit 7, so it takes bit 7 of octet 0 and bits 0 to 5 of octet 1.
        if (bit / 8 < packed.size() && (quint8(packed.at(bit / 8)) >> (bit % 8)) & 1)
            value |= 1 << b;
    }
    return value;
}

// The user-data header at the start of the data octets: copied as text and described.
bool takeHeader(const QByteArray &data, QByteArray &udhText, QByteArray &udhDescription, int &headerOctets)
{
    if (data.isEmpty())
        return false;
    // The first octet counts the octets behind itself, hence the one more. For 05 00 03 A5 02 01
    // the header takes 6 octets, and this total is what the callers skip.
    headerOctets = quint8(data.at(0)) + 1;
    // The header has to lie inside the user data its length field announces.
    if (headerOctets > data.size() || headerOctets > MaxHeaderOctets)
        return false;
    udhText.clear();
    for (int i = 0; i < headerOctets; ++i) {
        appendHex(udhText, quint8(data.at(i)));
        udhText.append(' ');
    }
    // A header that cannot be described fully does not stop decoding: the description so far is
    // kept and marked. The 7 is the length of ", ERROR", so the mark is added only where it stays
    // below the limit.
    if (describeUserDataHeader(udhText, udhDescription) < 0 &&
        udhDescription.size() + 7 < MaxDescriptionLength) {
        if (!udhDescription.isEmpty())
            udhDescription.append(", ");
        udhDescription.append("ERROR");
    }
    return true;
}

} // namespace

// Value of the two hex digits at pos, or a negative code: -1 for a position outside the text, -2
// when only one character is left, -3 for a bad first digit and -4 for a bad second one. Callers
// test for less than zero, so a valid octet 00 must stay distinct from an error.
int hexOctet(const QByteArray &text, int pos)
{
    if (pos < 0 || pos >= text.size())
        return -1;
    if (pos + 1 >= text.size())
        return -2;
    const int high = hexDigitValue(text.at(pos));
    if (high < 0)
        return -3;
    const int low = hexDigitValue(text.at(pos + 1));
    if (low < 0)
        return -4;
    return high * 16 + low;
}

// Phone numbers and time stamps store the digits of each octet in reverse order. The swap is its
// own inverse, so encoding and decoding both use it: "12345F" becomes "2143F5" and back. A single
// last character of an odd text stays where it is, which is why encode() pads with F first.
QByteArray swapSemiOctets(const QByteArray &text)
{
    QByteArray swapped = text;
    char *chars = swapped.data();
    for (int i = 0; i + 1 < swapped.size(); i += 2)
        std::swap(chars[i], chars[i + 1]);
    return swapped;
}

// Appends the header and the packed septets to out as hex and returns the length in septets,
// header included, which is the unit of the length field for this alphabet. Data that does not fit
// into 160 septets is cut without an error; the caller can only tell from the returned number.
int packSeptets(const QByteArray &data, int count, const QByteArray &header, QByteArray &out)
{
    const QByteArray hex = headerHex(header, MaxUserDataOctets);
    const int headerOctets = hex.size() / 2;
    // The text has to begin on a septet boundary after the header. A header of 6 octets has 48
    // bits; rounded up it takes 7 septets, or 49 bits, so fill is 1 and 153 characters remain.
    // unpackSeptetUserData() uses the same rounding to find the text again.
    const int headerSeptets = (8 * headerOctets + 6) / 7;
    const int fill = (7 - headerOctets % 7) % 7;
    out.append(hex);

    const int available = std::max(0, std::min(count, int(data.size())));
    int characters = std::min(available, std::max(0, 160 - headerSeptets));
    // A cut never leaves the escape of an extension character without its septet.
    if (characters < available && characters > 0 && data.at(characters - 1) == 0x1B)
        --characters;
    // Rounds the bits up to whole octets, the filler included. 153 characters after a 6-octet
    // header need 1 + 1071 bits, which gives 134 octets and 140 together with the header. The zero
    // initialisation matters, since the loop only sets bits.
    QByteArray packed((fill + 7 * characters + 7) / 8, '\0');
    for (int i = 0; i < characters; ++i) {
        const int septet = quint8(data.at(i)) & 0x7F;
        for (int b = 0; b < 7; ++b) {
            if ((septet >> b) & 1) {
                const int bit = fill + 7 * i + b;
                packed[bit / 8] = char(quint8(packed.at(bit / 8)) | (1 << (bit % 8)));
            }
        }
    }
    for (const char octet : packed)
        appendHex(out, quint8(octet));
    return headerSeptets + characters;
}

namespace {

constexpr char Escape = 0x1B;

// The default alphabet of GSM 03.38, by septet; 0x1B is the escape to the extension table.
const char16_t gsmDefault[128] = {
    u'@',    u'\u00A3', u'$',     u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',  u'\u00D8', u'\u00F8', u'\r',    u'\u00C5', u'\u00E5',
    u'\u0394', u'_',    u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u' ', u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',    u'!',    u'"',    u'#',    u'\u00A4', u'%',    u'&',    u'\'',
    u'(',    u')',    u'*',    u'+',    u',',    u'-',    u'.',    u'/',
    u'0',    u'1',    u'2',    u'3',    u'4',    u'5',    u'6',    u'7',
    u'8',    u'9',    u':',    u';',    u'<',    u'=',    u'>',    u'?',
    u'\u00A1', u'A',  u'B',    u'C',    u'D',    u'E',    u'F',    u'G',
    u'H',    u'I',    u'J',    u'K',    u'L',    u'M',    u'N',    u'O',
    u'P',    u'Q',    u'R',    u'S',    u'T',    u'U',    u'V',    u'W',
    u'X',    u'Y',    u'Z',    u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',  u'b',    u'c',    u'd',    u'e',    u'f',    u'g',
    u'h',    u'i',    u'j',    u'k',    u'l',    u'm',    u'n',    u'o',
    u'p',    u'q',    u'r',    u's',    u't',    u'u',    u'v',    u'w',
    u'x',    u'y',    u'z',    u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

// A character outside the default table that costs two septets: the escape, then this one. Both
// directions search the same table, so an entry added here works for encoding and decoding alike.
struct ExtensionCharacter
{
    char septet;
    char16_t character;
};

// The extension table: each goes as the escape and this septet.
const ExtensionCharacter gsmExtension[] = {
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'},
};

// Septets of one character: 1 or 2 filled in, 0 when neither table has it.
int septetsOf(uint codePoint, char &first, char &second)
{
    if (codePoint == 0x1B || codePoint > 0xFFFF)
        return 0;
    for (int i = 0; i < 128; ++i) {
        // The escape position holds a space as a placeholder. Without skipping it, a space would
        // be found at 0x1B before 0x20 and every blank would be sent as an escape.
        if (i != Escape && gsmDefault[i] == codePoint) {
            first = char(i);
            return 1;
        }
    }
    for (const ExtensionCharacter &e : gsmExtension) {
        if (e.character == codePoint) {
            first = Escape;
            second = e.septet;
            return 2;
        }
    }
    return 0;
}

} // namespace

// Yields one septet per byte, not yet packed; packSeptets() does that later. The text is walked by
// code point, so an emoji made of two UTF-16 units becomes one '?' and not two. The '?' can be
// appended as it is because its GSM septet equals its ASCII code, 0x3F.
QByteArray gsmSeptetsFromText(const QString &text)
{
    QByteArray septets;
    for (const uint codePoint : text.toUcs4()) {
        char first = 0;
        char second = 0;
        const int n = septetsOf(codePoint, first, second);
        if (n == 0) {
            septets.append('?');
            continue;
        }
        septets.append(first);
        if (n == 2)
            septets.append(second);
    }
    return septets;
}

// The inverse of gsmSeptetsFromText(), for one septet per byte; the top bit of each byte is
// ignored. An escape consumes the septet behind it, so 1B 65 gives a single euro sign.
QString textFromGsmSeptets(const QByteArray &septets)
{
    QString text;
    for (int i = 0; i < septets.size(); ++i) {
        const int septet = septets.at(i) & 0x7F;
        if (septet != Escape) {
            text.append(QChar(gsmDefault[septet]));
            continue;
        }
        if (i + 1 >= septets.size()) {
            text.append(QLatin1Char(' ')); // an escape with nothing behind it
            continue;
        }
        const int next = septets.at(++i) & 0x7F;
        const auto known = std::find_if(std::begin(gsmExtension), std::end(gsmExtension),
                                        [next](const ExtensionCharacter &e) { return e.septet == next; });
        // A septet the extension table lacks is shown as its default-alphabet character, so 1B 41
        // reads as "A". An escape followed by another escape gives one space, and both are
        // consumed.
        if (known != std::end(gsmExtension))
            text.append(QChar(known->character));
        else
            text.append(QChar(next == Escape ? u' ' : gsmDefault[next]));
    }
    return text;
}

// The cost of one character in the 7-bit alphabet: 2 for the euro sign, 1 for "A". A character
// neither table has still counts as 1, because gsmSeptetsFromText() sends a '?' in its place, so
// the sum over a text matches the septets it really produces.
int gsmSeptetsOf(uint codePoint)
{
    char first = 0;
    char second = 0;
    return std::max(1, septetsOf(codePoint, first, second));
}

// The count is limited to the bytes present and to one user-data field, and a negative one writes
// nothing. Output is appended, as encode() has already put the header into out; the return value
// is the number of octets written, not of hex characters.
int bytesToHex(const QByteArray &data, int count, QByteArray &out)
{
    const int written = std::max(0, std::min({count, int(data.size()), MaxUserDataOctets}));
    for (int i = 0; i < written; ++i)
        appendHex(out, quint8(data.at(i)));
    return written;
}

// Reads a user-data field whose length octet counts septets. The pos is moved behind the field on
// success only, while message and the header texts may already have changed when a later step
// fails. The message receives one unpacked septet per byte, to be turned into text by
// textFromGsmSeptets().
bool unpackSeptetUserData(const QByteArray &pdu, int &pos, bool withUdh, QByteArray &message,
                          QByteArray &udhText, QByteArray &udhDescription)
{
    const int septets = hexOctet(pdu, pos);
    if (septets < 0)
        return false;
    QByteArray data;
    // The octets follow from the septet count, rounded up: 160 septets take 140 octets, 10 take 9.
    if (!readOctets(pdu, pos + 2, (7 * septets + 7) / 8, data))
        return false;
    int skip = 0;
    if (withUdh) {
        int headerOctets = 0;
        if (!takeHeader(data, udhText, udhDescription, headerOctets))
            return false;
        // The length field includes the header and its filler bits, so the text starts at this
        // septet: 7 for a 6-octet header. If the header fills the whole field the loop below does
        // not run and the message is empty.
        skip = (8 * headerOctets + 6) / 7;
    }
    message.clear();
    for (int i = skip; i < septets; ++i)
        message.append(char(septetAt(data, 7 * i)));
    pos += 2 + 2 * data.size();
    return true;
}

// Counterpart of unpackSeptetUserData() for binary and UCS2 data. Here the length octet counts
// octets and no filler bits follow the header, so the header size alone is skipped.
bool copyOctetUserData(const QByteArray &pdu, int &pos, bool withUdh, QByteArray &message,
                       QByteArray &udhText, QByteArray &udhDescription)
{
    const int octets = hexOctet(pdu, pos);
    if (octets < 0)
        return false;
    QByteArray data;
    if (!readOctets(pdu, pos + 2, octets, data))
        return false;
    int skip = 0;
    if (withUdh && !takeHeader(data, udhText, udhDescription, skip))
        return false;
    message = data.mid(skip);
    pos += 2 + 2 * octets;
    return true;
}

// Returns the header's octets including its length octet, or -1. On an error the description keeps
// what was read up to then, which takeHeader() uses. Blanks between the pairs are allowed. 05 00
// 03 A5 02 01 gives 6 and "Length=6, [00]Concatenated short messages, 8-bit reference number".
int describeUserDataHeader(const QByteArray &udhHex, QByteArray &description)
{
    description.clear();
    if (udhHex.size() > 1023)
        return -1;
    QByteArray hex = udhHex;
    hex.replace(' ', QByteArray());
    const int udhl = hexOctet(hex, 0);
    if (udhl < 0)
        return -1;
    const int total = udhl + 1;
    if (hex.size() < 2 * total)
        return -1;
    description = "Length=" + QByteArray::number(total);
    int octet = 1;
    while (octet < total) {
        description += ", [" + hex.mid(2 * octet, 2) + "]" + informationElementName(hexOctet(hex, 2 * octet));
        if (description.size() >= MaxDescriptionLength)
            return -1;
        const int elementLength = hexOctet(hex, 2 * (octet + 1));
        // An identifier as the last octet has no length behind it, so the header is broken. Its
        // name is already in the description at this point.
        if (octet + 1 >= total || elementLength < 0)
            return -1;
        // Steps over identifier, length and the element's data. In the 6-octet example the element
        // at octet 1 has length 3, so octet becomes 6, equal to the total, and the loop ends
        // cleanly. An element reaching beyond the total is an error.
        octet += 2 + elementLength;
        if (octet > total)
            return -1;
    }
    return total;
}

// Returns the type octet itself, so that the caller can test its bits, or the negative code of
// hexOctet() with the description left untouched. Bits 4 to 6 select the type of number and the
// low four the numbering plan: 0x91 gives "international, ISDN/telephone". Bit 7 is not checked
// here but by decodeAddress().
int describeAddressType(const QByteArray &text, int pos, QByteArray &description)
{
    static const char *const typesOfNumber[] = {"unknown",          "international", "national",
                                                "network specific", "subsciber",     "alphanumeric",
                                                "abbreviated",      "reserved"};
    const int type = hexOctet(text, pos);
    if (type < 0)
        return type;
    const char *plan = "reserved";
    switch (type & 0x0F) {
    case 0:
        plan = "unknown";
        break;
    case 1:
        plan = "ISDN/telephone";
        break;
    case 3:
        plan = "data";
        break;
    case 4:
        plan = "telex";
        break;
    case 8:
        plan = "national";
        break;
    case 9:
        plan = "private";
        break;
    case 10:
        plan = "ERMES";
        break;
    default:
        break;
    }
    description = QByteArray(typesOfNumber[(type >> 4) & 7]) + ", " + plan;
    return type;
}

// Exact codes come first, then the service-centre specific ranges, and any code left over is
// "unknown". The result is a string literal, so the caller does not own or free it.
const char *statusReportText(int status)
{
    switch (status) {
    case 0x00:
        return "Ok, short message received by the SME";
    case 0x01:
        return "Ok, short message forwarded by the SC to the SME but the SC is unable to confirm delivery";
    case 0x02:
        return "Ok, short message replaced by the SC";
    case 0x20:
        return "Still trying, congestion";
    case 0x21:
        return "Still trying, SME busy";
    case 0x22:
        return "Still trying, no response sendr SME";
    case 0x23:
        return "Still trying, service rejected";
    case 0x24:
        return "Still trying, quality of service not available";
    case 0x25:
        return "Still trying, error in SME";
    case 0x40:
        return "Error, remote procedure error";
    case 0x41:
        return "Error, incompatible destination";
    case 0x42:
        return "Error, connection rejected by SME";
    case 0x43:
        return "Error, not obtainable";
    case 0x44:
    case 0x64:
        return "Error, quality of service not available";
    case 0x45:
        return "Error, no interworking available";
    case 0x46:
        return "Error, SM validity period expired";
    case 0x47:
        return "Error, SM deleted by originating SME";
    case 0x48:
        return "Error, SM deleted by SC administration";
    case 0x49:
        return "Error, SM does not exist";
    case 0x60:
        return "Error, congestion";
    case 0x61:
        return "Error, SME busy";
    case 0x62:
        return "Error, no response sendr SME";
    case 0x63:
        return "Error, service rejected";
    case 0x65:
        return "Error, error in SME";
    default:
        break;
    }
    if (status >= 0x30 && status <= 0x3F)
        return "Temporary error, SC specific, unknown";
    if ((status >= 0x50 && status <= 0x5F) || (status >= 0x70 && status <= 0x7F))
        return "Permanent error, SC specific, unknown";
    return "unknown";
}

PDU::PDU() : mode("new") {}

// A null pointer leaves pdu null, which decode() reports as such. An empty string is not null and
// is reported as too short instead.
PDU::PDU(const char *text) : pdu(text ? QByteArray(text) : QByteArray()), errorText("") {}

PDU::~PDU() = default;

void PDU::setAlphabet(int value)
{
    alphabet = value;
}

// A null pointer keeps the earlier number. A leading 's' marks a number that encode() sends with
// address type 0x81 instead of 0x91; the letter itself is removed there and not counted.
void PDU::setNumber(const char *value)
{
    if (value)
        number = QByteArray(value);
}

void PDU::setSMSC(const char *value)
{
    if (value)
        smsc = QByteArray(value);
}

// A negative count takes the data up to its terminating zero. Septet data containing '@', which is
// septet 0, and most UCS2 data hold zero bytes, so they need the real count. The bytes are stored
// as they are and have to fit the alphabet already.
void PDU::setMessage(const char *data, int count)
{
    if (!data)
        return;
    message = count < 0 ? QByteArray(data) : QByteArray(data, count);
    length = message.size();
}

// Stores the text in the form the current alphabet needs: two octets per UTF-16 unit with the high
// one first for 2, Latin-1 for 1, and unpacked GSM septets for any other value. Changing the
// alphabet afterwards does not convert the message, so setAlphabet() has to come first.
void PDU::setText(const QString &text)
{
    if (alphabet == 2) {
        message.clear();
        for (const QChar c : text) {
            message.append(char(c.unicode() >> 8));
            message.append(char(c.unicode() & 0xFF));
        }
    } else if (alphabet == 1) {
        message = text.toLatin1();
    } else {
        message = gsmSeptetsFromText(text);
    }
    length = message.size();
}

QString PDU::text() const
{
    // The report text is composed here in plain ASCII while alphabet keeps whatever value it had
    // before, so the report flag has to be tested first.
    if (isStatusReport || alphabet == 1)
        return QString::fromLatin1(message);
    if (alphabet == 2) {
        QString text;
        for (int i = 0; i + 1 < message.size(); i += 2)
            text.append(QChar(ushort((uchar(message.at(i)) << 8) | uchar(message.at(i + 1)))));
        return text;
    }
    return textFromGsmSeptets(message);
}

// Builds pdu from the fields. The old form leaves out the service centre and the validity octet,
// and ignores the system and replace settings as well.
void PDU::encode()
{
    // Any mode but "old" is the full form with service centre and validity period.
    const bool oldMode = mode == "old";

    QByteArray destination = number;
    int addressType = 0x91;
    if (destination.startsWith('s')) {
        destination.remove(0, 1);
        addressType = 0x81;
    }
    // Taken before the F is added, because the address length counts real digits and not octets:
    // "12345" is sent with length 5 although it fills three octets as "2143F5".
    const int addressLength = destination.size();
    if (addressLength > MaxAddressDigits)
        qCWarning(lcPdu) << "Destination number longer than an address field holds:" << addressLength;
    if (destination.size() % 2)
        destination.append('F');

    QByteArray smscPart;
    if (!oldMode) {
        QByteArray digits = smsc;
        while (digits.startsWith('+'))
            digits.remove(0, 1);
        if (digits.isEmpty()) {
            smscPart = "00";
        } else {
            const bool startsWithZero = digits.at(0) == '0';
            if (digits.size() % 2)
                digits.append('F');
            // Unlike the destination's length this one counts octets, the type octet included.
            // Eleven digits are padded to twelve, giving 6 + 1 = 7.
            appendHex(smscPart, digits.size() / 2 + 1);
            smscPart += startsWithZero ? "81" : "91";
            smscPart += swapSemiOctets(digits);
        }
    }

    // The basic value has to agree with the validity octet written further down: 0x11 announces
    // one, 0x01 does not. With header and report request the full form becomes 0x11 + 0x40 + 0x20
    // = 0x71.
    int firstOctet = oldMode ? 0x01 : 0x11;
    if (withUdh)
        firstOctet += 0x40;
    if (reportRequested)
        firstOctet += 0x20;

    int codingScheme = alphabet == 1 ? 0x04 : alphabet == 2 ? 0x08 : 0x00;
    if (flash)
        codingScheme += 0x10;
    int protocolId = 0x00;
    if (!oldMode) {
        // A system message replaces the whole coding scheme, so the flash bit added above is lost,
        // and it takes precedence over a replace type. Replace types 1 to 7 give 0x41 to 0x47,
        // from which decodeDeliver() reads the number back.
        if (systemMessage != 0) {
            codingScheme = systemMessage == 2 ? 0xF6 : 0xF4;
            protocolId = systemMessage == 2 ? 0x7F : 0x40;
        } else if (replaceMessage >= 1 && replaceMessage <= 7) {
            protocolId = 0x40 + replaceMessage;
        }
    }

    const int count = std::max(0, std::min(length, int(message.size())));
    QByteArray userData;
    int userDataLength = 0;
    if (alphabet != 1 && alphabet != 2) {
        userDataLength = packSeptets(message, count, withUdh ? udhText : QByteArray(), userData);
    } else {
        // Header and data share one user-data field: what does not fit is cut, so that the
        // length field always tells the octets that really follow.
        const QByteArray header = withUdh ? headerHex(udhText, MaxUserDataOctets) : QByteArray();
        const int headerOctets = header.size() / 2;
        // Not negative, because headerHex() has already limited the header to the same maximum. An
        // oversized header leaves no room for data.
        int dataOctets = std::min(count, MaxUserDataOctets - headerOctets);
        if (alphabet == 2) {
            dataOctets &= ~1; // never half a UCS2 character
            // nor half a surrogate pair: a cut after a high surrogate leaves it out as well
            const auto unit = [&](int at) { return (uchar(message[at]) << 8) | uchar(message[at + 1]); };
            if (dataOctets < count && dataOctets >= 2 && unit(dataOctets - 2) >= 0xD800 &&
                unit(dataOctets - 2) <= 0xDBFF)
                dataOctets -= 2;
        }
        if (dataOctets < count)
            qCWarning(lcPdu) << "User data cut from" << count << "to" << dataOctets << "octets";
        userData = header;
        userDataLength = headerOctets + bytesToHex(message, dataOctets, userData);
    }

    // The field order is fixed by GSM 03.40: first octet, message reference, destination, protocol
    // identifier, coding scheme, validity, user-data length and data. The receiver finds the
    // fields by position only, so none may be moved or left out.
    QByteArray out = smscPart;
    appendHex(out, firstOctet);
    out += "00";
    appendHex(out, addressLength & 0xFF);
    appendHex(out, addressType);
    out += swapSemiOctets(destination);
    appendHex(out, protocolId);
    appendHex(out, codingScheme);
    if (!oldMode)
        appendHex(out, std::clamp(validity, 0, 255));
    appendHex(out, userDataLength);
    out += userData;

    pdu = out;
    // From here length no longer tells the size of the message but the octets of pdu without the
    // service-centre part. As encode() also reads length as its input, set the message again
    // before encoding another time.
    length = (pdu.size() - smscPart.size()) / 2;
}

// Returns false so that a decoder can report and leave in one statement. The text replaces any
// warning stored before.
bool PDU::fail(const char *text)
{
    errorText = text;
    return false;
}

int PDU::remaining() const
{
    return pdu.size() - readPosition;
}

// Decodes from readPosition, which is not reset here, and moves it as fields are consumed. False
// means an error described in errorText; with true, errorText may still hold a warning, the latest
// one replacing those before it.
bool PDU::decode()
{
    if (pdu.isNull())
        return fail("PDU is NULL");
    // Some modems put a prefix of their own in front of the service-centre part.
    if (readPosition == 0 && pdu.toUpper().startsWith("000000FF00"))
        pdu.remove(0, 8);

    // Results of an earlier call are dropped first, so a failure does not leave an old sender or
    // text behind that looks like part of this message.
    number.clear();
    numberTypeText.clear();
    smsc.clear();
    message.clear();
    length = 0;
    sctsDate.clear();
    sctsTime.clear();
    udhDescription.clear();
    udhText.clear();
    errorText = "";
    withUdh = false;
    reportRequested = false;
    isStatusReport = false;

    // A PDU shorter than its fields say is an error; nothing is padded.
    if (remaining() < 2)
        return fail("PDU is too short");
    if (!decodeSmscPart())
        return false;

    if (remaining() < 2)
        return fail("Reading First octet of the SMS-DELIVER PDU: PDU is too short");
    const int firstOctet = hexOctet(pdu, readPosition);
    if (firstOctet < 0)
        return fail("Reading First octet of the SMS-DELIVER PDU: Invalid character(s)");
    readPosition += 2;
    if (firstOctet & 0x18)
        errorText = "Warning: Unused bits 3 and 4 are used in the first octet of the SMS-DELIVER PDU.\n";
    withUdh = firstOctet & 0x40;
    reportRequested = firstOctet & 0x20;

    // The low two bits tell the message type. encode() produces type 1, so its own output is
    // refused here by design of the format: received messages have another layout.
    switch (firstOctet & 0x03) {
    case 0:
        return decodeDeliver();
    case 2:
        if (!decodeStatusReport())
            return false;
        // Set only after the whole report was read, so that text() does not treat a failed one as
        // a report.
        isStatusReport = true;
        return true;
    case 1:
        return fail("This is a sent message. Can only decode received messages.");
    default:
        return fail("Unsupported type");
    }
}

// Reads the service-centre address. The length octet counts the type octet and the digit octets:
// 07 means 2 + 12 characters behind it, and readPosition moves on by 16. A length of 0 means no
// address and is valid, while 1 would be a type without digits and is refused.
bool PDU::decodeSmscPart()
{
    const int smscLength = hexOctet(pdu, readPosition);
    if (smscLength < 0)
        return fail("Invalid character(s) in first octet");
    if (smscLength == 0) {
        readPosition += 2;
        return true;
    }
    if (smscLength < 2 || smscLength > 64)
        return fail("Invalid sender SMSC address length");
    if (remaining() < 2 * smscLength + 2)
        return fail("Reading SMSC address: PDU is too short");
    const int type = hexOctet(pdu, readPosition + 2);
    if (type < 0)
        return fail("Invalid sender SMSC address type");
    if (!(type & 0x80))
        return fail("Missing bit 7 in sender SMSC address type");
    QByteArray digits = swapSemiOctets(pdu.mid(readPosition + 4, 2 * smscLength - 2));
    // For an alphanumeric type smsc keeps the swapped hex characters and is not unpacked to
    // septets, unlike the number in decodeAddress().
    if (((type >> 4) & 7) == 5) {
        if (!allOf(digits, isHexChar))
            return fail("Invalid character(s) in alphanumeric SMSC address");
    } else {
        if (!digits.isEmpty() && isFChar(digits.back()))
            digits.chop(1);
        if (!allOf(digits, isDecimal))
            return fail("Invalid character(s) in numeric SMSC address");
    }
    smsc = digits;
    readPosition += 2 * smscLength + 2;
    return true;
}

// Reads a sender or recipient address; the caller passes its own error texts and must have checked
// that length and type octets are present. The length counts semi-octets, not octets. An
// alphanumeric address leaves raw GSM septets in number, not readable text.
bool PDU::decodeAddress(const char *lengthError, const char *typeError, const char *bit7Error,
                        bool zeroAllowed)
{
    const int semiOctets = hexOctet(pdu, readPosition);
    if (semiOctets < 0 || semiOctets > 64 || (semiOctets == 0 && !zeroAllowed))
        return fail(lengthError);
    // Length and type octet are still there for an empty address and are stepped over together;
    // the type is not examined and number stays empty.
    if (semiOctets == 0) {
        readPosition += 4;
        return true;
    }
    const int type = describeAddressType(pdu, readPosition + 2, numberTypeText);
    if (type < 0)
        return fail(typeError);
    if (!(type & 0x80))
        return fail(bit7Error);
    readPosition += 4;

    // An odd count occupies one more character, the F that fills the last octet.
    const int fieldChars = semiOctets + (semiOctets & 1);
    if (((type >> 4) & 7) == 5) {
        if (remaining() < fieldChars)
            return fail("Reading sender address (alphanumeric): PDU is too short");
        QByteArray packed;
        if (!readOctets(pdu, readPosition, fieldChars / 2, packed))
            return fail("Reading alphanumeric sender address: Invalid character(s)");
        // Each semi-octet has four bits, so 11 of them hold 44 bits, which is 6 whole septets. The
        // remaining bits are padding.
        const int septets = 4 * semiOctets / 7;
        number.clear();
        for (int i = 0; i < septets; ++i)
            number.append(char(septetAt(packed, 7 * i)));
    } else {
        if (remaining() < fieldChars)
            return fail("Reading sender address (numeric): PDU is too short");
        QByteArray digits = swapSemiOctets(pdu.mid(readPosition, fieldChars));
        // The text has at least two characters here, as a zero length has returned already. A
        // terminator that disagrees with the length, or characters that are not digits, only lead
        // to a warning, and the number is kept so that the message remains readable.
        const bool endsInF = isFChar(digits.back());
        if (semiOctets & 1) {
            if (endsInF)
                digits.chop(1);
            else
                errorText = "Length of numeric sender address is odd, but not terminated with 'F'.\n";
        } else if (endsInF) {
            errorText = "Length of numeric sender address is even, but still was terminated with 'F'.\n";
            digits.chop(1);
        }
        if (!allOf(digits, isDecimal))
            errorText = "Invalid character(s) in sender address.\n";
        number = digits;
    }
    readPosition += fieldChars;
    return true;
}

// Reads seven octets with swapped digits: year, month, day, hour, minute, second and zone. Raw
// "421013" becomes "24-01-31". Characters that are not digits fail, while values above their range
// only set a warning and are passed on.
bool PDU::readTimeStamp(const TimeStampTexts &texts, QByteArray &date, QByteArray &time)
{
    const QByteArray d = swapSemiOctets(pdu.mid(readPosition, 6));
    if (d.size() < 6 || !allOf(d, isDecimal))
        return fail(texts.dateCharacters);
    if (d.mid(2, 2).toInt() > 12 || d.mid(4, 2).toInt() > 31)
        errorText = texts.dateValues;
    date = d.mid(0, 2) + '-' + d.mid(2, 2) + '-' + d.mid(4, 2);

    const QByteArray t = swapSemiOctets(pdu.mid(readPosition + 6, 6));
    if (t.size() < 6 || !allOf(t, isDecimal))
        return fail(texts.timeCharacters);
    if (t.mid(0, 2).toInt() > 23 || t.mid(2, 2).toInt() > 59 || t.mid(4, 2).toInt() > 59)
        errorText = texts.timeValues;
    time = t.mid(0, 2) + ':' + t.mid(2, 2) + ':' + t.mid(4, 2);

    // The time zone is only checked for being a valid pair. It is not applied, so date and time
    // stay in the local time the stamp was written in.
    if (hexOctet(pdu, readPosition + 12) < 0)
        return fail(texts.zone);
    readPosition += 14;
    return true;
}

// Reads a received message after its first octet: sender, protocol identifier, coding scheme, time
// stamp and user data, in this order.
bool PDU::decodeDeliver()
{
    if (remaining() < 4)
        return fail("Reading address length and address type: PDU is too short");
    if (!decodeAddress("Invalid sender address length", "Invalid sender address type",
                       "Missing bit 7 in sender address type", true))
        return false;

    // The fixed fields are checked at once: 2 characters each for protocol, coding scheme and
    // user-data length plus 14 for the time stamp.
    if (remaining() < 20)
        return fail("Reading TP-PID, TP-DSC, TP-SCTS and TP-UDL: PDU is too short");
    const int protocolId = hexOctet(pdu, readPosition);
    if (protocolId < 0)
        return fail("Invalid protocol identifier");
    if (protocolId >= 0x40 && protocolId <= 0x47)
        replaceType = protocolId & 0x07;
    const int codingScheme = hexOctet(pdu, readPosition + 2);
    if (codingScheme < 0)
        return fail("Invalid data encoding scheme");
    // Bits 2 and 3 select the alphabet: 0x08 gives 2 for UCS2, 0x04 gives 1 for binary, 0x00 gives
    // 0. The 0 is stored as -1, which setText(), text() and encode() treat as the 7-bit alphabet,
    // like any value other than 1 and 2.
    alphabet = (codingScheme >> 2) & 0x03;
    if (alphabet == 3)
        return fail("Invalid alphabet in data encoding scheme: value 3 is not supported");
    if (alphabet == 0)
        alphabet = -1;
    flash = (codingScheme & 0x10) && !(codingScheme & 0x01);
    readPosition += 4;

    static const TimeStampTexts scts = {
        "Invalid character(s) in date of Service Centre Time Stamp",
        "Invalid values(s) in date of Service Centre Time Stamp.\n",
        "Invalid character(s) in time of Service Centre Time Stamp",
        "Invalid values(s) in time of Service Centre Time Stamp.\n",
        "Invalid character(s) in Time Zone of Service Centre Time Stamp",
    };
    if (!readTimeStamp(scts, sctsDate, sctsTime))
        return false;

    if (alphabet == 1 || alphabet == 2) {
        if (!copyOctetUserData(pdu, readPosition, withUdh, message, udhText, udhDescription))
            return fail(alphabet == 1 ? "Error while reading TP-UD: binary"
                                      : "Error while reading TP-UD: UCS2 text");
    } else if (!unpackSeptetUserData(pdu, readPosition, withUdh, message, udhText, udhDescription)) {
        return fail("Error while reading TP-UD (GSM text)");
    }
    length = message.size();
    return true;
}

// Reads a delivery report and turns it into a message text of three lines. Unlike a delivery, an
// empty address is an error here. Two time stamps follow: the service centre's goes to sctsDate
// and sctsTime, the discharge stamp only into the text.
bool PDU::decodeStatusReport()
{
    if (remaining() < 6)
        return fail("Reading message id, address length and address type: PDU is too short");
    const int messageId = hexOctet(pdu, readPosition);
    if (messageId < 0)
        return fail("Invalid message id");
    readPosition += 2;
    if (!decodeAddress("Invalid recipient address length", "Invalid recipient address type",
                       "Missing bit 7 in recipient address type", false))
        return false;

    if (remaining() < 14)
        return fail("While trying to read SMSC Timestamp: PDU is too short");
    static const TimeStampTexts scts = {
        "Invalid character(s) in date of SMSC Timestamp",       "Invalid value(s) in date of SMSC Timestamp.",
        "Invalid character(s) in time of SMSC Timestamp",       "Invalid value(s) in time of SMSC Timestamp.",
        "Invalid character(s) in Time Zone of SMSC Time Stamp",
    };
    if (!readTimeStamp(scts, sctsDate, sctsTime))
        return false;

    if (remaining() < 14)
        return fail("While trying to read Discharge Timestamp: PDU is too short");
    static const TimeStampTexts discharge = {
        "Invalid character(s) in Discharge Timestamp",
        "Invalid values(s) in Discharge Timestamp.",
        "Invalid character(s) in Discharge Timestamp",
        "Invalid values(s) in Discharge Timestamp.",
        "Invalid character(s) in Time Zone of Discharge Time Stamp",
    };
    QByteArray dischargeDate;
    QByteArray dischargeTime;
    if (!readTimeStamp(discharge, dischargeDate, dischargeTime))
        return false;

    if (remaining() < 2)
        return fail("While trying to read Status octet: PDU is too short");
    const int status = hexOctet(pdu, readPosition);
    if (status < 0)
        return fail("Invalid Status octet");
    readPosition += 2;

    // The message ID is written in decimal, so the octet 1F appears as 31. Anything that reads
    // this text back depends on these labels and line breaks.
    message = "Discharge timestamp: " + dischargeDate + ' ' + dischargeTime +
              "\nMessage ID: " + QByteArray::number(messageId) +
              "\nStatus: " + QByteArray(statusReportText(status)).left(99);
    length = message.size();
    return true;
}
