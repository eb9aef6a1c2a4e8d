#pragma once

#include <QByteArray>
#include <QString>

// GSM 03.40 short messages as upper-case hexadecimal text: encodes an SMS-SUBMIT and decodes a
// received SMS-DELIVER or SMS-STATUS-REPORT. Works on byte strings (callers convert to and from
// Latin-1) and knows nothing of the modem. One object serves one encoding or one decoding.
class PDU
{
public:
    // Encoding object.
    PDU();
    // Decoding object over the given hexadecimal text (nullptr: decode() reports it).
    explicit PDU(const char *pdu);
    virtual ~PDU();

    void setAlphabet(int alphabet);
    // A null text leaves the field as it was.
    void setNumber(const char *number);
    void setSMSC(const char *smsc);
    // Copies count bytes (-1: up to the terminating zero) and sets length; null data does nothing.
    void setMessage(const char *data, int count = -1);

    // The text as the recipient reads it, coded for the alphabet: GSM 7-bit in the default
    // alphabet of GSM 03.38 with its extension table (a character in neither becomes '?'), 8-bit
    // as Latin-1, UCS2 as big-endian pairs. Sets message and length.
    void setText(const QString &text);
    // The decoded message as text, read back the same way (a status report's summary as it is).
    QString text() const;

    // Builds pdu from the fields; length becomes the TPDU length in octets (without the SMSC part).
    void encode();
    // Reads pdu from readPosition; false with the reason in errorText.
    bool decode();

    QByteArray pdu;
    int readPosition = 0;
    QByteArray message;
    int length = -1;
    QByteArray number;
    QByteArray numberTypeText;
    QByteArray smsc;
    QByteArray mode;
    int validity = 170;
    int alphabet = -1; // -1 (or 0) GSM 7-bit, 1 8-bit data, 2 UCS2
    bool flash = false;
    bool withUdh = false;
    bool reportRequested = false;
    bool isStatusReport = false;
    int systemMessage = 0;
    int replaceMessage = 0;
    int replaceType = 0;
    QByteArray udhText; // "05 00 03 2A 02 01 "
    QByteArray udhDescription;
    QByteArray sctsDate; // "YY-MM-DD"
    QByteArray sctsTime; // "hh:mm:ss"
    QByteArray errorText;

private:
    struct TimeStampTexts
    {
        const char *dateCharacters;
        const char *dateValues;
        const char *timeCharacters;
        const char *timeValues;
        const char *zone;
    };

    bool decodeSmscPart();
    bool decodeDeliver();
    bool decodeStatusReport();
    bool decodeAddress(const char *lengthError, const char *typeError, const char *bit7Error,
                       bool zeroAllowed);
    bool readTimeStamp(const TimeStampTexts &texts, QByteArray &date, QByteArray &time);
    bool fail(const char *text);
    int remaining() const;
};

// Largest user-data field of one short message, in octets.
constexpr int MaxUserDataOctets = 140;

// Two characters at pos as an octet 0..255; -1 first character missing, -2 second missing,
// -3 first not hexadecimal, -4 second not hexadecimal.
int hexOctet(const QByteArray &text, int pos);
// Swaps every pair of neighbouring characters; a trailing single character stays.
QByteArray swapSemiOctets(const QByteArray &text);
// Text to septets of the GSM 03.38 default alphabet: an extension character takes two (escape
// 0x1B first), a character in neither table becomes '?'.
QByteArray gsmSeptetsFromText(const QString &text);
// Septets of the default alphabet back to text; an escape before a septet the extension table
// does not know shows that septet's default character, as GSM 03.38 asks of a receiver.
QString textFromGsmSeptets(const QByteArray &septets);
// Septets the character takes in the default alphabet: 1, 2 for an extension character, 1 for a
// character in neither table (it goes as '?').
int gsmSeptetsOf(uint codePoint);
// Packs the low seven bits of each byte behind an optional header ("05 00 03 ..."); appends the
// hexadecimal octets to out and returns the user-data length in septets (header included).
int packSeptets(const QByteArray &data, int count, const QByteArray &header, QByteArray &out);
// Appends at most MaxUserDataOctets bytes as hexadecimal; returns how many were written.
int bytesToHex(const QByteArray &data, int count, QByteArray &out);
// Read the user data at pos (length octet first). False on a missing or bad octet.
bool unpackSeptetUserData(const QByteArray &pdu, int &pos, bool withUdh, QByteArray &message,
                          QByteArray &udhText, QByteArray &udhDescription);
bool copyOctetUserData(const QByteArray &pdu, int &pos, bool withUdh, QByteArray &message,
                       QByteArray &udhText, QByteArray &udhDescription);
// Describes a user-data header given as hexadecimal octets (blanks ignored). Returns the header's
// octet count, or -1 when it is malformed (description then holds what was read).
int describeUserDataHeader(const QByteArray &udhHex, QByteArray &description);
// Describes the type-of-address octet at pos; returns the octet or the hexOctet error.
int describeAddressType(const QByteArray &text, int pos, QByteArray &description);
const char *statusReportText(int status);
