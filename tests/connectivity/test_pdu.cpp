/*
 * Checks the SMS coder in PDU, and the free functions beside it, against fixed hex strings,
 * against itself and against gammu. An encoding test fills a PDU's fields, calls encode() and
 * inspects pdu and length; since decode() takes received messages, submitToDeliver first rewrites
 * the result as one before a second PDU reads it back. Decoding tests go straight from a hex
 * string to decode() and compare the fields, or the errorText when it must return false. The gammu
 * tests run a Python helper process, so that an error shared by encoder and decoder does not
 * cancel itself out. Tables in the _data slots supply the cases, and column names tie them to the
 * QFETCH calls.
 */
#include <QtTest>

#include "connectivity/pdu.h"

namespace {

// 2026-12-14 09:30:05, UTC+1 (four quarter hours).
const QByteArray Scts = "62214190035040";
// The destination 46708251358 as an address field.
const QByteArray Address = "0B916407281553F8";
// Ten septets packed low bits first into nine octets (70 bits). The first octet takes h (68) and,
// as its top bit, the lowest bit of e (65), which gives E8.
const QByteArray HelloHello = "E8329BFD4697D9EC37";

// Turns an encoded SMS-SUBMIT into the SMS-DELIVER a receiver would read: same address, protocol
// identifier, coding and user data, a service-centre time stamp in place of reference and validity.
QByteArray submitToDeliver(const QByteArray &submit)
{
    // The first octet counts the service-centre octets after it, and each octet is two hex digits:
    // 00 leaves pos at 2, 07 moves it to 16.
    int pos = 2 + 2 * submit.left(2).toInt(nullptr, 16);
    const int firstOctet = submit.mid(pos, 2).toInt(nullptr, 16);
    pos += 4; // first octet, message reference
    // The address length counts digits, not octets, so an odd count is followed by a filler digit.
    // For 0B that is 4 + 11 + 1 = 16 characters, covering length, type and number.
    const int digits = submit.mid(pos, 2).toInt(nullptr, 16);
    const QByteArray address = submit.mid(pos, 4 + digits + (digits & 1));
    pos += address.size();
    const QByteArray pidDcs = submit.mid(pos, 4);
    pos += 4;
    // Bits 3 and 4 of the first octet tell whether a validity octet follows the coding octet. With
    // 11 it does; with 01, as the old mode writes, the user-data length comes next and nothing may
    // be skipped.
    if ((firstOctet & 0x18) == 0x10)
        pos += 2; // relative validity period
    // The receiver's PDU names no service centre, so any SMSC given to the encoder is dropped here
    // and cannot be checked after the round trip.
    QByteArray deliver = "00";
    // Only the header bit survives: 51 becomes 40 and 11 becomes 00, which also sets the message
    // type bits to 0, the received type. The padding matters because number() writes zero as a
    // single digit, which would shift every later field by half an octet.
    deliver += QByteArray::number(firstOctet & 0x40, 16).rightJustified(2, '0').toUpper();
    return deliver + address + pidDcs + Scts + submit.mid(pos);
}

// Walks the same fields as submitToDeliver and returns the user-data length field, with
// userDataStart set to the first hex digit after it. For 0011000B916407281553F80000AA0A the steps
// are 2, 6 and 28, so it returns 10 and sets the start to 30. The value counts septets for 7-bit
// text and octets for the other alphabets, so callers must know which one they encoded.
int userDataLengthOf(const QByteArray &submit, int &userDataStart)
{
    int pos = 2 + 2 * submit.left(2).toInt(nullptr, 16);
    const int firstOctet = submit.mid(pos, 2).toInt(nullptr, 16);
    pos += 4;
    const int digits = submit.mid(pos, 2).toInt(nullptr, 16);
    pos += 4 + digits + (digits & 1) + 4 + ((firstOctet & 0x18) == 0x10 ? 2 : 0);
    userDataStart = pos + 2;
    return submit.mid(pos, 2).toInt(nullptr, 16);
}

// Runs the gammu helper; its standard output, trimmed.
QByteArray runGammu(const QStringList &args)
{
    // The macro has to expand to a string literal, since the path is joined to it at compile time.
    const QString script = QStringLiteral(VESPERA_TEST_SOURCE_DIR "/tests/connectivity/gammu_pdu.py");
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + args);
    // A helper that cannot start, takes over 30 seconds or exits with an error causes just a
    // warning here. The calling test fails afterwards, because empty output parses to an empty
    // JSON object or trips its isEmpty check.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        qWarning() << "gammu helper failed:" << process.readAllStandardError();
    return process.readAllStandardOutput().trimmed();
}

} // namespace

// Qt Test runs the private slots in declaration order. A slot with a _data partner runs once per
// row of that table, while setters and helpers, having none, run once. A new test therefore needs
// its slot declared here, and a table must carry exactly the test's name plus _data.
class TestPdu : public QObject
{
    Q_OBJECT

private slots:
    void encodeSubmit_data();
    void encodeSubmit();
    void sevenBitLimits_data();
    void sevenBitLimits();
    void octetDataFitsOneMessage_data();
    void octetDataFitsOneMessage();
    void roundTrip_data();
    void roundTrip();
    void setters();
    void decodeDeliver_data();
    void decodeDeliver();
    void decodeStatusReport_data();
    void decodeStatusReport();
    void decodeErrors_data();
    void decodeErrors();
    void describeHeader_data();
    void describeHeader();
    void helpers();
    void independentCoder_data();
    void independentCoder();
    void gsmAlphabet_data();
    void gsmAlphabet();
    void gsmAlphabetCut_data();
    void gsmAlphabetCut();
};

// The expected strings read, in order: service centre, first octet, message reference 00, address,
// protocol identifier, coding, validity, user-data length and user data. The length column counts
// octets without the service-centre part: the first row has 48 hex digits, so 24 octets less the
// leading 00 make 23. An alphabet of -1 means 7-bit text, 1 means 8-bit data and 2 means UCS2.
void TestPdu::encodeSubmit_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("smsc");
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("alphabet");
    QTest::addColumn<int>("flags"); // 1 flash, 2 header, 4 report
    QTest::addColumn<QByteArray>("udhText");
    QTest::addColumn<int>("systemMessage");
    QTest::addColumn<int>("replaceMessage");
    QTest::addColumn<int>("validity");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("length");

    const QByteArray hi = "Hi";
    // First octet 11 is a sent message with a relative validity period, and AA is the default
    // validity of 170.
    QTest::newRow("published hellohello")
        << QByteArray("46708251358") << QByteArray() << QByteArray("new") << QByteArray("hellohello") << -1
        << 0 << QByteArray() << 0 << 0 << 170 << "0011000B916407281553F80000AA0A" + HelloHello << 23;
    // An even number of digits needs no filler F. "Hi" packs to C834: 48 takes the low bit of 69
    // on top and becomes C8, and the remaining bits of 69 are 34.
    QTest::newRow("12 digits") << QByteArray("491701234567") << QByteArray() << QByteArray("new") << hi << -1
                               << 0 << QByteArray() << 0 << 0 << 170
                               << QByteArray("0011000C919471103254760000AA02C834") << 16;
    QTest::newRow("alphabet 0 is 7-bit")
        << QByteArray("491701234567") << QByteArray() << QByteArray("new") << hi << 0 << 0 << QByteArray()
        << 0 << 0 << 170 << QByteArray("0011000C919471103254760000AA02C834") << 16;
    // The length 07 counts octets here, the type plus six octets of digits, unlike the
    // destination's length, which counts digits. The final 23 stays the same as without a service
    // centre.
    QTest::newRow("smsc, plus signs dropped")
        << QByteArray("46708251358") << QByteArray("++491710760000") << QByteArray("new")
        << QByteArray("hellohello") << -1 << 0 << QByteArray() << 0 << 0 << 170
        << "07919471016700001100" + Address + "0000AA0A" + HelloHello << 23;
    // A leading 0 selects type 81 instead of 91, and the eleventh digit is paired with F. The 0
    // itself is still sent, as the second half of the swapped 10.
    QTest::newRow("smsc with leading 0, odd")
        << QByteArray("46708251358") << QByteArray("01712345678") << QByteArray("new") << hi << -1 << 0
        << QByteArray() << 0 << 0 << 170 << "07811017325476F81100" + Address + "0000AA02C834" << 16;
    // Once the plus signs are gone nothing is left, so the result must be the plain 00 and not a
    // type octet without digits.
    QTest::newRow("only plus signs as smsc")
        << QByteArray("46708251358") << QByteArray("+") << QByteArray("new") << hi << -1 << 0 << QByteArray()
        << 0 << 0 << 170 << "001100" + Address + "0000AA02C834" << 16;
    // Old mode writes no service-centre octet, even though one is set here, and no validity; the
    // first octet is 01. The system and replace values are ignored too, leaving the protocol
    // identifier at 00. As there is no leading part to subtract, length is the whole PDU: 44
    // digits, 22 octets.
    QTest::newRow("old mode") << QByteArray("46708251358") << QByteArray("491710760000") << QByteArray("old")
                              << QByteArray("hellohello") << -1 << 0 << QByteArray() << 2 << 3 << 170
                              << "0100" + Address + "00000A" + HelloHello << 22;
    // The s marks a national number: it selects type 81 and is neither sent nor counted, so the
    // length is 0B for eleven digits.
    QTest::newRow("national with s") << QByteArray("s01712345678") << QByteArray() << QByteArray("new") << hi
                                     << -1 << 0 << QByteArray() << 0 << 0 << 170
                                     << QByteArray("0011000B811017325476F80000AA02C834") << 16;
    // Coding 14 combines 04 for 8-bit data with 10 for the flash class. The bytes go out unpacked,
    // and FF keeps its top bit, unlike in 7-bit text.
    QTest::newRow("8-bit flash") << QByteArray("46708251358") << QByteArray() << QByteArray("new")
                                 << QByteArray("\x01\xFF") << 1 << 1 << QByteArray() << 0 << 0 << 170
                                 << "001100" + Address + "0014AA0201FF" << 16;
    // The size must be given because the text starts with a zero byte. The user-data length is 04,
    // counting octets rather than the two characters.
    QTest::newRow("UCS2") << QByteArray("46708251358") << QByteArray() << QByteArray("new")
                          << QByteArray("\x00H\x00i", 4) << 2 << 0 << QByteArray() << 0 << 0 << 170
                          << "001100" + Address + "0008AA0400480069" << 18;
    // First octet 71 is 11 plus 40 for the header plus 20 for the report. The user-data length 07
    // covers six header octets and one data octet.
    QTest::newRow("8-bit header and report")
        << QByteArray("46708251358") << QByteArray() << QByteArray("new") << QByteArray("\x01") << 1 << 6
        << QByteArray("05 00 03 2A 02 01") << 0 << 0 << 170 << "007100" + Address + "0004AA070500032A020101"
        << 21;
    // Packed text after a header starts on a septet boundary. Six header octets are 48 bits, so
    // one fill bit brings them to 49, or 7 septets, and the letter makes the length 08. The fill
    // bit shifts A from 41 to 82.
    QTest::newRow("7-bit header, one fill bit")
        << QByteArray("46708251358") << QByteArray() << QByteArray("new") << QByteArray("A") << -1 << 2
        << QByteArray("05 00 03 2A 02 01 ") << 0 << 0 << 170 << "005100" + Address + "0000AA080500032A020182"
        << 21;
    QTest::newRow("header text without the flag is not sent")
        << QByteArray("46708251358") << QByteArray() << QByteArray("new") << hi << -1 << 0
        << QByteArray("05 00 03 2A 02 01 ") << 0 << 0 << 170 << "001100" + Address + "0000AA02C834" << 16;
    // System message 1 sets the protocol identifier to 40, and with 8-bit data and flash the
    // coding becomes F4.
    QTest::newRow("system message 1")
        << QByteArray("46708251358") << QByteArray() << QByteArray("new") << hi << 1 << 1 << QByteArray() << 1
        << 0 << 170 << "001100" + Address + "40F4AA024869" << 16;
    // System message 2 takes precedence over the replace type: the identifier is 7F and not 45.
    // The text is still packed as septets, because the alphabet is -1.
    QTest::newRow("system message 2")
        << QByteArray("46708251358") << QByteArray() << QByteArray("new") << hi << -1 << 0 << QByteArray()
        << 2 << 5 << 170 << "001100" + Address + "7FF6AA02C834" << 16;
    // The replace type is added to 40, so type 3 gives 43.
    QTest::newRow("replace type 3") << QByteArray("46708251358") << QByteArray() << QByteArray("new") << hi
                                    << -1 << 0 << QByteArray() << 0 << 3 << 170
                                    << "001100" + Address + "4300AA02C834" << 16;
    // An out-of-range type falls back to 00 instead of producing 48.
    QTest::newRow("replace 8 sends 00")
        << QByteArray("46708251358") << QByteArray() << QByteArray("new") << hi << -1 << 0 << QByteArray()
        << 0 << 8 << 170 << "001100" + Address + "0000AA02C834" << 16;
    // The validity is one octet, so 300 is limited to FF. Cutting off the high bits would give 2C,
    // a much shorter period.
    QTest::newRow("validity above 255")
        << QByteArray("46708251358") << QByteArray() << QByteArray("new") << hi << -1 << 0 << QByteArray()
        << 0 << 0 << 300 << "001100" + Address + "0000FF02C834" << 16;
    QTest::newRow("empty text") << QByteArray("46708251358") << QByteArray() << QByteArray("new")
                                << QByteArray() << -1 << 0 << QByteArray() << 0 << 0 << 170
                                << "001100" + Address + "0000AA00" << 14;
    // setMessage takes septets as they are: 0x40 stays 0x40, a byte above 0x7F loses bit 7.
    QTest::newRow("commercial at and umlaut")
        << QByteArray("46708251358") << QByteArray() << QByteArray("new") << QByteArray("@\xE4") << -1 << 0
        << QByteArray() << 0 << 0 << 170 << "001100" + Address + "0000AA024032" << 16;
}

void TestPdu::encodeSubmit()
{
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, smsc);
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, text);
    QFETCH(int, alphabet);
    QFETCH(int, flags);
    QFETCH(QByteArray, udhText);
    QFETCH(int, systemMessage);
    QFETCH(int, replaceMessage);
    QFETCH(int, validity);
    QFETCH(QByteArray, expected);
    QFETCH(int, length);

    PDU p;
    // Checked before the row overwrites it, so the default mode is verified on a fresh object in
    // each run.
    QCOMPARE(p.mode, QByteArray("new"));
    p.mode = mode;
    p.validity = validity;
    p.flash = flags & 1;
    p.withUdh = flags & 2;
    p.reportRequested = flags & 4;
    p.udhText = udhText;
    p.systemMessage = systemMessage;
    p.replaceMessage = replaceMessage;
    p.setAlphabet(alphabet);
    // At this point length is the number of text bytes; encode() replaces it with the octet count
    // that the last comparison checks.
    p.setMessage(text.constData(), text.size());
    p.setNumber(number.constData());
    p.setSMSC(smsc.constData());
    p.encode();
    QCOMPARE(p.pdu, expected);
    QCOMPARE(p.length, length);
}

// One message holds 140 octets, which is 160 septets. A header takes its share in whole septets: 6
// octets and a fill bit use 7, leaving 153 for text. Seven octets are 56 bits, exactly 8 septets,
// so 10 characters give a length of 18 without fill.
void TestPdu::sevenBitLimits_data()
{
    QTest::addColumn<QByteArray>("udhText");
    QTest::addColumn<int>("characters");
    QTest::addColumn<int>("userDataLength");
    QTest::addColumn<int>("textKept");

    QTest::newRow("160") << QByteArray() << 160 << 160 << 160;
    QTest::newRow("161st dropped") << QByteArray() << 161 << 160 << 160;
    QTest::newRow("6-octet header, 153") << QByteArray("05 00 03 2A 02 01 ") << 153 << 160 << 153;
    QTest::newRow("6-octet header, 154th dropped") << QByteArray("05 00 03 2A 02 01 ") << 154 << 160 << 153;
    QTest::newRow("7-octet header, no fill") << QByteArray("06 08 04 12 34 02 01 ") << 10 << 18 << 10;
}

void TestPdu::sevenBitLimits()
{
    QFETCH(QByteArray, udhText);
    QFETCH(int, characters);
    QFETCH(int, userDataLength);
    QFETCH(int, textKept);

    QByteArray text;
    for (int i = 0; i < characters; ++i)
        text.append(char('a' + i % 26));
    PDU p;
    p.withUdh = !udhText.isEmpty();
    p.udhText = udhText;
    // The size is left out, so the text has to end at its terminating zero byte. That works here
    // because the generated letters contain no zero.
    p.setMessage(text.constData());
    p.setNumber("46708251358");
    p.encode();

    int start = 0;
    QCOMPARE(userDataLengthOf(p.pdu, start), userDataLength);
    // Septets are rounded up to whole octets, two hex digits each: 18 septets are 126 bits, so 16
    // octets and 32 digits. This ties the length field to the data really written, so a cut that
    // changed one but not the other would show.
    QCOMPARE(p.pdu.size() - start, 2 * ((7 * userDataLength + 7) / 8));
    // No service centre is set, so the part that length leaves out is the single octet 00.
    QCOMPARE(p.length * 2, p.pdu.size() - 2);

    PDU d(submitToDeliver(p.pdu).constData());
    QVERIFY2(d.decode(), d.errorText.constData());
    QCOMPARE(d.message, text.left(textKept));
    // The header text must come back exactly, including the blank after its last octet, which is
    // why the rows are written with one.
    QCOMPARE(d.udhText, udhText);
}

// dataSent counts bytes of the message after the cut, header excluded. A 6-octet header leaves 134
// of the 140 octets.
void TestPdu::octetDataFitsOneMessage_data()
{
    QTest::addColumn<int>("alphabet");
    QTest::addColumn<QByteArray>("udhText");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("dataSent");
    QTest::addColumn<QByteArray>("text"); // UCS2 text instead of counting bytes

    QTest::newRow("8-bit 140") << 1 << QByteArray() << 140 << 140 << QByteArray();
    QTest::newRow("8-bit 141 cut") << 1 << QByteArray() << 141 << 140 << QByteArray();
    QTest::newRow("8-bit 200 with header") << 1 << QByteArray("05 00 03 2A 02 01 ") << 200 << 134 << QByteArray();
    // The counting bytes stop at 199 (C7), below the surrogate range that starts at D8, so this
    // row tests the plain limit with no pair in the way.
    QTest::newRow("UCS2 200") << 2 << QByteArray() << 200 << 140 << QByteArray();
    // The header takes 5 octets and leaves 135, an odd number. Half a UCS2 character is not sent,
    // so 134 remain.
    QTest::newRow("UCS2 with 5-octet header, whole characters")
        << 2 << QByteArray("04 04 02 10 20") << 200 << 134 << QByteArray();
    // U+1F987 (bat) is the surrogate pair D83E DD87: a cut never leaves half of it.
    const QByteArray bat = QByteArray::fromHex("D83EDD87");
    const QByteArray a = QByteArray::fromHex("0041");
    // 69 letters fill 138 octets and the pair would occupy 138 to 141. The limit of 140 falls
    // between its halves, so the whole pair goes.
    QTest::newRow("UCS2 pair across the limit") << 2 << QByteArray() << 142 << 138 << a.repeated(69) + bat;
    // Here the pair ends exactly at octet 140 and must stay; just the last letter is lost. This
    // keeps the pair check from cutting too much.
    QTest::newRow("UCS2 pair ending at the limit") << 2 << QByteArray() << 142 << 140 << a.repeated(68) + bat + a;
    // Both limits act together: 135 octets of room round down to 134, which lies inside the pair
    // at 132 to 135, so the cut moves back to 132.
    QTest::newRow("UCS2 pair across the limit with header")
        << 2 << QByteArray("04 04 02 10 20") << 140 << 132 << a.repeated(66) + bat + a.repeated(2);
}

// Data that does not fit is cut together with the length field, never behind its back.
void TestPdu::octetDataFitsOneMessage()
{
    QFETCH(int, alphabet);
    QFETCH(QByteArray, udhText);
    QFETCH(int, count);
    QFETCH(int, dataSent);
    QFETCH(QByteArray, text);

    QByteArray data = text;
    // Rows without a text get the bytes 0, 1, 2 and so on, which makes a lost or shifted byte
    // visible in the comparison. The size check below also catches a row whose count disagrees
    // with its own text.
    for (int i = 0; text.isEmpty() && i < count; ++i)
        data.append(char(i));
    QCOMPARE(data.size(), count);
    PDU p;
    p.setAlphabet(alphabet);
    p.withUdh = !udhText.isEmpty();
    p.udhText = udhText;
    // The generated data begins with a zero byte, so without an explicit size the message would
    // end up empty.
    p.setMessage(data.constData(), data.size());
    p.setNumber("46708251358");
    // This must be registered before encode() issues the warning. Qt Test fails the run if the
    // announced message does not arrive, so a silent cut is caught, while rows that fit announce
    // nothing.
    if (dataSent < count)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("User data cut from"));
    p.encode();

    // The header's first octet counts the octets after it, hence the added one: 04 means 5 in
    // total.
    const int headerOctets = udhText.isEmpty() ? 0 : udhText.left(2).toInt(nullptr, 16) + 1;
    int start = 0;
    QCOMPARE(userDataLengthOf(p.pdu, start), headerOctets + dataSent);
    QCOMPARE(p.pdu.size() - start, 2 * (headerOctets + dataSent));

    PDU d(submitToDeliver(p.pdu).constData());
    QVERIFY2(d.decode(), d.errorText.constData());
    QCOMPARE(d.alphabet, alphabet);
    QCOMPARE(d.message, data.left(dataSent));
    QCOMPARE(d.length, dataSent);
}

// These texts fit without a cut, so the message has to come back byte for byte.
void TestPdu::roundTrip_data()
{
    QTest::addColumn<int>("alphabet");
    QTest::addColumn<QByteArray>("udhText");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("ascii") << -1 << QByteArray()
                           << QByteArray("Station 3R: 12 files, 4.2 V, 17% free\r\nok?");
    // Seven characters are 49 bits and eight are 56, so both rows fill seven octets. The length
    // field alone tells them apart, and a decoder that went by the octets would add a character to
    // the first.
    QTest::newRow("7 characters") << -1 << QByteArray() << QByteArray("1234567");
    QTest::newRow("8 characters") << -1 << QByteArray() << QByteArray("12345678");
    // The smallest header is its own length octet with value 0. Its 8 bits need 6 fill bits to
    // reach the next septet boundary, the most that can occur.
    QTest::newRow("header, 1 octet") << -1 << QByteArray("00 ") << QByteArray("x");
    QTest::newRow("concatenated part") << -1 << QByteArray("05 00 03 2A 02 01 ") << QByteArray("part two");
    QTest::newRow("8-bit") << 1 << QByteArray() << QByteArray("\x00\x80\xFF\x7F", 4);
    QTest::newRow("UCS2 with port header")
        << 2 << QByteArray("04 04 02 10 20 ") << QByteArray("\x04\x10\x00!", 4);
}

void TestPdu::roundTrip()
{
    QFETCH(int, alphabet);
    QFETCH(QByteArray, udhText);
    QFETCH(QByteArray, text);

    PDU p;
    p.setAlphabet(alphabet);
    p.withUdh = !udhText.isEmpty();
    p.udhText = udhText;
    p.setMessage(text.constData(), text.size());
    p.setNumber("46708251358");
    // A service centre is set so that submitToDeliver has to step over eight octets before the
    // first octet, instead of just the 00.
    p.setSMSC("+491710760000");
    p.encode();

    PDU d(submitToDeliver(p.pdu).constData());
    QVERIFY2(d.decode(), d.errorText.constData());
    QCOMPARE(d.errorText, QByteArray());
    QCOMPARE(d.number, QByteArray("46708251358"));
    QCOMPARE(d.message, text);
    QCOMPARE(d.length, text.size());
    QCOMPARE(d.withUdh, !udhText.isEmpty());
    QCOMPARE(d.udhText, udhText);
    QCOMPARE(d.sctsDate, QByteArray("26-12-14"));
    QCOMPARE(d.sctsTime, QByteArray("09:30:05"));
}

// A null argument leaves the earlier value in place instead of clearing it. For setMessage a
// length of -1 measures up to the first zero byte (3 for this literal), while 7 keeps the zero and
// what follows it.
void TestPdu::setters()
{
    PDU p;
    QCOMPARE(p.length, -1);
    QCOMPARE(p.validity, 170);
    QCOMPARE(p.alphabet, -1);
    p.setNumber("123");
    p.setNumber(nullptr);
    QCOMPARE(p.number, QByteArray("123"));
    p.setSMSC("456");
    p.setSMSC(nullptr);
    QCOMPARE(p.smsc, QByteArray("456"));
    p.setMessage("abc\0def", -1);
    QCOMPARE(p.message, QByteArray("abc"));
    QCOMPARE(p.length, 3);
    p.setMessage("abc\0def", 7);
    QCOMPARE(p.length, 7);
    // The null text wins over the length of 2: neither is taken over, so length stays 7.
    p.setMessage(nullptr, 2);
    QCOMPARE(p.length, 7);
}

// Every row here must decode successfully. The last column holds warnings about input that is odd
// but still readable, and the values stay as they were read.
void TestPdu::decodeDeliver_data()
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<QByteArray>("smsc");
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("typeText");
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<QByteArray>("time");
    QTest::addColumn<int>("alphabet");
    QTest::addColumn<int>("flags"); // 1 flash, 2 header, 4 report
    QTest::addColumn<int>("replaceType");
    QTest::addColumn<QByteArray>("udhText");
    QTest::addColumn<QByteArray>("udhDescription");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("errorText");

    const QByteArray intl = "international, ISDN/telephone";
    const QByteArray number = "46708251358";
    const QByteArray d = "26-12-14";
    const QByteArray t = "09:30:05";
    const QByteArray deliver = "0004" + Address;

    // The zone 80 swaps to 08, eight quarter hours, yet the time is reported as 15:16:59, just as
    // it stands in the stamp.
    QTest::newRow("published deliver")
        << QByteArray("07917283010010F5040BC87238880900F10000993092516195800AE8329BFD4697D9EC37")
        << QByteArray("27381000015") << QByteArray("27838890001") << QByteArray("subsciber, national")
        << QByteArray("99-03-29") << QByteArray("15:16:59") << -1 << 0 << 0 << QByteArray() << QByteArray()
        << QByteArray("hellohello") << QByteArray();
    // The zone 29 swaps to 92. The top bit of the 9 is the sign, which leaves 12 quarter hours, or
    // minus three hours. Date and time remain the stamp's own and are not converted.
    QTest::newRow("lower-case hex, UTC-3")
        << "0004" + Address.toLower() + "00006221419003502905E8329BFD06" << QByteArray() << number << intl
        << d << t << -1 << 0 << 0 << QByteArray() << QByteArray() << QByteArray("hello") << QByteArray();
    // The leading 000000FF must be skipped; the 00 after it is the usual empty service centre. All
    // other fields come out as they would without the prefix.
    QTest::newRow("modem prefix") << "000000FF00" + deliver.mid(2) + "0000" + Scts + "02C834" << QByteArray()
                                  << number << intl << d << t << -1 << 0 << 0 << QByteArray() << QByteArray()
                                  << QByteArray("Hi") << QByteArray();
    // The length 0D counts half octets: seven packed letters are 49 bits, which need 13 halves and
    // are stored in seven octets. Type D0 makes the decoder unpack text instead of swapping
    // digits.
    QTest::newRow("alphanumeric sender")
        << "00040DD0D6F21C5E968701"
           "0000" +
               Scts + "02C834"
        << QByteArray() << QByteArray("Vespera") << QByteArray("alphanumeric, unknown") << d << t << -1 << 0
        << 0 << QByteArray() << QByteArray() << QByteArray("Hi") << QByteArray();
    // With length 00 the type octet is still present and must be consumed, or the following fields
    // would be read one octet too early. The type description stays empty as well.
    QTest::newRow("no sender") << "000400910000" + Scts + "02C834" << QByteArray() << QByteArray()
                               << QByteArray() << d << t << -1 << 0 << 0 << QByteArray() << QByteArray()
                               << QByteArray("Hi") << QByteArray();
    QTest::newRow("8-bit") << deliver + "0004" + Scts + "0301FF7F" << QByteArray() << number << intl << d << t
                           << 1 << 0 << 0 << QByteArray() << QByteArray() << QByteArray("\x01\xFF\x7F")
                           << QByteArray();
    QTest::newRow("UCS2") << deliver + "0008" + Scts + "04004800E9" << QByteArray() << number << intl << d
                          << t << 2 << 0 << 0 << QByteArray() << QByteArray()
                          << QByteArray("\x00H\x00\xE9", 4) << QByteArray();
    QTest::newRow("flash, replace type 1")
        << deliver + "4110" + Scts + "02C834" << QByteArray() << number << intl << d << t << -1 << 1 << 1
        << QByteArray() << QByteArray() << QByteArray("Hi") << QByteArray();
    // The coding's class bit is set in this row as in the one before, but the class number is 1,
    // and flash means class 0.
    QTest::newRow("class 1 is not flash")
        << deliver + "0011" + Scts + "02C834" << QByteArray() << number << intl << d << t << -1 << 0 << 0
        << QByteArray() << QByteArray() << QByteArray("Hi") << QByteArray();
    // First octet 64 combines 40 for the header, 20 for the report flag and 04. Of the length 0B,
    // 7 septets belong to the header with its fill bit and 4 to the text; the T, 54, therefore
    // appears as A8.
    QTest::newRow("7-bit header, report flag")
        << "0064" + Address + "0000" + Scts + "0B0500032A0201A8E5391D" << QByteArray() << number << intl << d
        << t << -1 << 6 << 0 << QByteArray("05 00 03 2A 02 01 ")
        << QByteArray("Length=6, [00]Concatenated short messages, 8-bit reference number")
        << QByteArray("Test") << QByteArray();
    // The element claims 5 octets of content where 3 remain. The header's own length is still
    // valid, so the text after it can be located; the decoder marks the description instead of
    // giving up.
    QTest::newRow("malformed header kept, marked")
        << "0044" + Address + "0004" + Scts + "070500052A020141" << QByteArray() << number << intl << d << t
        << 1 << 2 << 0 << QByteArray("05 00 05 2A 02 01 ")
        << QByteArray("Length=6, [00]Concatenated short messages, 8-bit reference number, ERROR")
        << QByteArray("A") << QByteArray();

    // 0C sets bit 3 besides the usual 04, which draws a warning but does not stop the decoding.
    QTest::newRow("unused bits warning")
        << "000C" + Address + "0000" + Scts + "02C834" << QByteArray() << number << intl << d << t << -1 << 0
        << 0 << QByteArray() << QByteArray() << QByteArray("Hi")
        << QByteArray("Warning: Unused bits 3 and 4 are used in the first octet "
                      "of the SMS-DELIVER PDU.\n");
    // Length 0B promises 11 digits, yet the last octet 18 holds 1 where F belongs. The extra digit
    // is kept, so the number has 12.
    QTest::newRow("odd length without F") << "00040B91640728155318"
                                             "0000" +
                                                 Scts + "02C834"
                                          << QByteArray() << QByteArray("467082513581") << intl << d << t
                                          << -1 << 0 << 0 << QByteArray() << QByteArray() << QByteArray("Hi")
                                          << QByteArray("Length of numeric sender address is odd, but not "
                                                        "terminated with 'F'.\n");
    // The reverse case: 0C promises 12 digits, and the F is still left out of the number.
    QTest::newRow("even length with F")
        << "00040C916407281553F8"
           "0000" +
               Scts + "02C834"
        << QByteArray() << number << intl << d << t << -1 << 0 << 0 << QByteArray() << QByteArray()
        << QByteArray("Hi")
        << QByteArray("Length of numeric sender address is even, but still was "
                      "terminated with 'F'.\n");
    QTest::newRow("letter in sender")
        << "00040B9164A7281553F8"
           "0000" +
               Scts + "02C834"
        << QByteArray() << QByteArray("467A8251358") << intl << d << t << -1 << 0 << 0 << QByteArray()
        << QByteArray() << QByteArray("Hi") << QByteArray("Invalid character(s) in sender address.\n");
    // The digits 31 swap to 13. They are readable digits with an impossible value, so the date is
    // passed on with a warning; a character that is not a digit is an error, tested in
    // decodeErrors.
    QTest::newRow("month 13") << deliver + "0000" + "99319251619580" + "02C834" << QByteArray() << number
                              << intl << QByteArray("99-13-29") << QByteArray("15:16:59") << -1 << 0 << 0
                              << QByteArray() << QByteArray() << QByteArray("Hi")
                              << QByteArray("Invalid values(s) in date of Service Centre Time Stamp.\n");
    QTest::newRow("hour 25") << deliver + "0000" + "99309252619580" + "02C834" << QByteArray() << number
                             << intl << QByteArray("99-03-29") << QByteArray("25:16:59") << -1 << 0 << 0
                             << QByteArray() << QByteArray() << QByteArray("Hi")
                             << QByteArray("Invalid values(s) in time of Service Centre Time Stamp.\n");
}

void TestPdu::decodeDeliver()
{
    QFETCH(QByteArray, pdu);
    QFETCH(QByteArray, smsc);
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, typeText);
    QFETCH(QByteArray, date);
    QFETCH(QByteArray, time);
    QFETCH(int, alphabet);
    QFETCH(int, flags);
    QFETCH(int, replaceType);
    QFETCH(QByteArray, udhText);
    QFETCH(QByteArray, udhDescription);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, errorText);

    PDU p(pdu.constData());
    // Success does not mean an empty errorText, because warnings arrive the same way. That is why
    // the text is compared separately at the end.
    QVERIFY2(p.decode(), p.errorText.constData());
    QCOMPARE(p.isStatusReport, false);
    QCOMPARE(p.smsc, smsc);
    QCOMPARE(p.number, number);
    QCOMPARE(p.numberTypeText, typeText);
    QCOMPARE(p.sctsDate, date);
    QCOMPARE(p.sctsTime, time);
    QCOMPARE(p.alphabet, alphabet);
    // Without the conversion, 2 and 4 would be compared with a true that counts as 1, and the
    // check would fail for a correct result.
    QCOMPARE(p.flash, bool(flags & 1));
    QCOMPARE(p.withUdh, bool(flags & 2));
    QCOMPARE(p.reportRequested, bool(flags & 4));
    QCOMPARE(p.replaceType, replaceType);
    QCOMPARE(p.udhText, udhText);
    QCOMPARE(p.udhDescription, udhDescription);
    QCOMPARE(p.message, message);
    QCOMPARE(p.length, message.size());
    QCOMPARE(p.errorText, errorText);
}

// A report has no user data; decode() builds message from the discharge time, the reference and
// the status. In the common head, 06 marks a report and 26 is the reference, shown in decimal as
// 38.
void TestPdu::decodeStatusReport_data()
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("errorText");

    const QByteArray head = "07919471016700000626" + Address + Scts;
    QTest::newRow("delivered") << head + "62214190234140" + "00" << QByteArray("46708251358")
                               << QByteArray("Discharge timestamp: 26-12-14 09:32:14\nMessage ID: 38\n"
                                             "Status: Ok, short message received by the SME")
                               << QByteArray();
    QTest::newRow("still trying") << head + "62214190234140" + "21" << QByteArray("46708251358")
                                  << QByteArray("Discharge timestamp: 26-12-14 09:32:14\nMessage ID: 38\n"
                                                "Status: Still trying, SME busy")
                                  << QByteArray();
    // An unlisted status code is no error: the report decodes and the text says unknown.
    QTest::newRow("status 66 unknown")
        << head + "62214190234140" + "66" << QByteArray("46708251358")
        << QByteArray("Discharge timestamp: 26-12-14 09:32:14\nMessage ID: 38\n"
                      "Status: unknown")
        << QByteArray();
    // Hour 62 swaps to 26. As with a received message, the impossible value is shown and a warning
    // is added.
    QTest::newRow("bad discharge hour")
        << head + "62214162234140" + "46" << QByteArray("46708251358")
        << QByteArray("Discharge timestamp: 26-12-14 26:32:14\nMessage ID: 38\n"
                      "Status: Error, SM validity period expired")
        << QByteArray("Invalid values(s) in Discharge Timestamp.");
    // Day 33 stands in the service centre's stamp, so the discharge time in the message is
    // unaffected.
    QTest::newRow("bad SMSC day") << "0791947101670000"
                                     "0626" +
                                         Address + "62213390035040" + "62214190234140" + "00"
                                  << QByteArray("46708251358")
                                  << QByteArray("Discharge timestamp: 26-12-14 09:32:14\nMessage ID: 38\n"
                                                "Status: Ok, short message received by the SME")
                                  << QByteArray("Invalid value(s) in date of SMSC Timestamp.");
}

void TestPdu::decodeStatusReport()
{
    QFETCH(QByteArray, pdu);
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, errorText);

    PDU p(pdu.constData());
    QVERIFY2(p.decode(), p.errorText.constData());
    QVERIFY(p.isStatusReport);
    QCOMPARE(p.smsc, QByteArray("491710760000"));
    QCOMPARE(p.number, number);
    QCOMPARE(p.message, message);
    QCOMPARE(p.length, message.size());
    QCOMPARE(p.errorText, errorText);
}

// In these rows decode() must return false, and the text names the field where reading stopped.
// Fields are read from left to right, so the part of a string before the fault has to be valid, or
// the row would report something else.
void TestPdu::decodeErrors_data()
{
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<bool>("null");
    QTest::addColumn<QByteArray>("errorText");

    const QByteArray deliver = "0004" + Address;
    const QByteArray report = "00062A" + Address;
    // Shortens the rows whose PDU is a real string. Null needs its own column because constData()
    // of an empty QByteArray still points to a terminating zero.
    auto row = [](const char *name, const QByteArray &pdu, const char *text) {
        QTest::newRow(name) << pdu << false << QByteArray(text);
    };
    QTest::newRow("null") << QByteArray() << true << QByteArray("PDU is NULL");
    row("empty", "", "PDU is too short");
    row("one character", "0", "PDU is too short");
    row("smsc length not hex", "G0", "Invalid character(s) in first octet");
    // The length includes the type octet, so 1 leaves no room for a single digit.
    row("smsc length 1", "0191" + deliver.mid(2), "Invalid sender SMSC address length");
    // 65 octets need 130 digits and the row supplies 200. The length itself is thus at fault, not
    // missing data.
    row("smsc length 65", "41" + QByteArray(200, '1'), "Invalid sender SMSC address length");
    row("smsc cut", "0791947101", "Reading SMSC address: PDU is too short");
    row("smsc type not hex", "07X1947101670000" + deliver.mid(2), "Invalid sender SMSC address type");
    row("smsc type bit 7", "0711947101670000" + deliver.mid(2), "Missing bit 7 in sender SMSC address type");
    row("smsc letters", "07919471A1670000" + deliver.mid(2), "Invalid character(s) in numeric SMSC address");
    row("smsc alphanumeric bad", "03D1G100" + deliver.mid(2),
        "Invalid character(s) in alphanumeric SMSC address");
    row("no first octet", "00", "Reading First octet of the SMS-DELIVER PDU: PDU is too short");
    row("first octet not hex", "00X4", "Reading First octet of the SMS-DELIVER PDU: Invalid character(s)");
    // The low two bits of the first octet are the message type: 1 here is a sent message, and 3 in
    // the next row is one the decoder does not know.
    row("sent message", "0011000B916407281553F80000AA0A" + HelloHello,
        "This is a sent message. Can only decode received messages.");
    row("type 3", "0003" + Address, "Unsupported type");
    row("no address", "00040B", "Reading address length and address type: PDU is too short");
    row("address length 65", "000441910000", "Invalid sender address length");
    row("address length not hex", "0004X1910000", "Invalid sender address length");
    row("address type not hex", "00040BX16407281553F8", "Invalid sender address type");
    row("address type bit 7", "00040B116407281553F8", "Missing bit 7 in sender address type");
    row("numeric address cut", "00040B91640728", "Reading sender address (numeric): PDU is too short");
    row("alphanumeric address cut", "00040DD0D6F21C",
        "Reading sender address (alphanumeric): PDU is too short");
    row("alphanumeric address bad",
        "00040DD0D6F21CXX968701"
        "0000" +
            Scts + "00",
        "Reading alphanumeric sender address: Invalid character(s)");
    // The zone and the data length are missing. These fixed-size fields are checked for length
    // together, so the error names the whole group and not just the zone.
    row("no time stamp", deliver + "0000622141900350",
        "Reading TP-PID, TP-DSC, TP-SCTS and TP-UDL: PDU is too short");
    row("pid not hex", deliver + "X000" + Scts + "00", "Invalid protocol identifier");
    row("dcs not hex", deliver + "00X0" + Scts + "00", "Invalid data encoding scheme");
    // 0C sets both alphabet bits, the one combination with no alphabet behind it.
    row("alphabet 3", deliver + "000C" + Scts + "00",
        "Invalid alphabet in data encoding scheme: value 3 is not supported");
    row("date not digits",
        deliver + "00006A2141900350"
                  "4000",
        "Invalid character(s) in date of Service Centre Time Stamp");
    row("time not digits",
        deliver + "0000622141900B50"
                  "4000",
        "Invalid character(s) in time of Service Centre Time Stamp");
    row("zone not hex", deliver + "0000622141900350X000",
        "Invalid character(s) in Time Zone of Service Centre Time Stamp");
    // The user-data length announces more than the PDU holds: an error, never padded.
    row("7-bit data cut", deliver + "0000" + Scts + "0AE8329BFD4697D9",
        "Error while reading TP-UD (GSM text)");
    row("7-bit data empty", deliver + "0000" + Scts + "01", "Error while reading TP-UD (GSM text)");
    // An unreadable length is reported like missing data, with the wording of the alphabet that
    // the coding octet chose.
    row("no data length", deliver + "0000" + Scts + "XX", "Error while reading TP-UD (GSM text)");
    row("8-bit data cut", deliver + "0004" + Scts + "050102", "Error while reading TP-UD: binary");
    row("UCS2 data cut", deliver + "0008" + Scts + "040048", "Error while reading TP-UD: UCS2 text");
    row("bad data octet", deliver + "0004" + Scts + "0201G2", "Error while reading TP-UD: binary");
    // The header claims five octets after its own, but the user data is declared as just three
    // septets.
    row("header longer than data", "0044" + Address + "0000" + Scts + "03050003",
        "Error while reading TP-UD (GSM text)");
    // The first octet announces a header, so even its length octet must fit into the user data; a
    // length of 00 cannot hold it.
    row("header without data", "0044" + Address + "0004" + Scts + "00", "Error while reading TP-UD: binary");
    row("report too short", "00062A0B",
        "Reading message id, address length and address type: PDU is too short");
    row("report id not hex", "0006XX" + Address, "Invalid message id");
    row("recipient length 0", "00062A0091", "Invalid recipient address length");
    row("recipient type not hex", "00062A0BX16407281553F8", "Invalid recipient address type");
    row("recipient type bit 7", "00062A0B216407281553F8", "Missing bit 7 in recipient address type");
    // Six octets are given and the zone, the seventh, is missing. The rows that follow are long
    // enough, so they get past this check to the characters themselves.
    row("report no time stamp", report + "622141900350",
        "While trying to read SMSC Timestamp: PDU is too short");
    row("report date", report + "62A141900350400000", "Invalid character(s) in date of SMSC Timestamp");
    row("report time", report + "6221419003X0400000", "Invalid character(s) in time of SMSC Timestamp");
    row("report zone", report + "622141900350X00000", "Invalid character(s) in Time Zone of SMSC Time Stamp");
    row("no discharge", report + Scts + "6221419023",
        "While trying to read Discharge Timestamp: PDU is too short");
    row("discharge date", report + Scts + "62F14190234140", "Invalid character(s) in Discharge Timestamp");
    row("discharge time", report + Scts + "622141902F4140", "Invalid character(s) in Discharge Timestamp");
    row("discharge zone", report + Scts + "622141902341G0",
        "Invalid character(s) in Time Zone of Discharge Time Stamp");
    row("no status", report + Scts + "62214190234140", "While trying to read Status octet: PDU is too short");
    row("status not hex",
        report + Scts +
            "62214190234140"
            "0Z",
        "Invalid Status octet");
}

void TestPdu::decodeErrors()
{
    QFETCH(QByteArray, pdu);
    QFETCH(bool, null);
    QFETCH(QByteArray, errorText);

    // The null row needs a real null pointer to reach its own message rather than the one for an
    // empty string.
    PDU p(null ? nullptr : pdu.constData());
    QVERIFY(!p.decode());
    QCOMPARE(p.errorText, errorText);
}

// The result is the header's size in octets, its length octet included, or -1 if it is malformed.
// The description keeps what was recognised before the fault, so it may be filled even when the
// result is -1.
void TestPdu::describeHeader_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("description");

    QTest::newRow("concatenation and toolkit")
        << QByteArray("07 00 03 2A 02 01 70 00 ") << 8
        << QByteArray("Length=8, [00]Concatenated short messages, 8-bit reference number, "
                      "[70](U)SIM Toolkit Security Headers");
    // Blanks between octets are optional, and the count does not depend on them: 06 plus its own
    // octet gives 7.
    QTest::newRow("without blanks, 16-bit reference")
        << QByteArray("0608042A2A0201") << 7
        << QByteArray("Length=7, [08]Concatenated short message, "
                      "16-bit reference number");
    // Five elements without content make 10 octets after the length. Identifiers that have no name
    // of their own get the description of their range, and 03, outside those ranges, is unknown.
    QTest::newRow("ranges") << QByteArray("0A 03 00 1B 00 A0 00 85 00 C5 00") << 11
                            << QByteArray("Length=11, [03]unknown, [1B]Reserved for future EMS features, "
                                          "[A0]Reserved for future use, [85]SME to SME specific use, "
                                          "[C5]SC specific use");
    QTest::newRow("port and email") << QByteArray("06 05 02 10 20 20 00") << 7
                                    << QByteArray("Length=7, [05]Application port addressing scheme, 16 bit "
                                                  "address, [20]RFC 822 E-Mail Header");
    QTest::newRow("element past the end") << QByteArray("05 00 05 2A 02 01 ") << -1
                                          << QByteArray("Length=6, [00]Concatenated short messages, 8-bit "
                                                        "reference number");
    // The announced length exceeds the text, so nothing is described at all. In the row before,
    // the header is complete and just one element is too long, so its name remains.
    QTest::newRow("fewer octets than said") << QByteArray("05 00 03 ") << -1 << QByteArray();
    // One octet is announced and holds an identifier, which leaves no place for the element's own
    // length.
    QTest::newRow("length octet missing") << QByteArray("01 00 ") << -1
                                          << QByteArray("Length=2, [00]Concatenated short messages, 8-bit "
                                                        "reference number");
    QTest::newRow("not hex") << QByteArray("0G") << -1 << QByteArray();
}

void TestPdu::describeHeader()
{
    QFETCH(QByteArray, hex);
    QFETCH(int, result);
    QFETCH(QByteArray, description);

    // The old content must disappear even when the function fails early; rows that expect an empty
    // description would otherwise find "stale".
    QByteArray text = "stale";
    QCOMPARE(describeUserDataHeader(hex, text), result);
    QCOMPARE(text, description);
}

void TestPdu::helpers()
{
    // The failures are four distinct negative values: nothing at the position, a single digit, a
    // bad first digit and a bad second digit. Valid octets run from 0 to 255, so a caller can test
    // for a value below zero.
    QCOMPARE(hexOctet("", 0), -1);
    QCOMPARE(hexOctet("A", 0), -2);
    QCOMPARE(hexOctet("G0", 0), -3);
    QCOMPARE(hexOctet("0g", 0), -4);
    QCOMPARE(hexOctet("fF", 0), 255);
    QCOMPARE(hexOctet("x7a", 1), 0x7A);

    // An odd last digit has no partner and stays at the end; the caller has to add the filler F.
    QCOMPARE(swapSemiOctets("12345"), QByteArray("21435"));
    QCOMPARE(swapSemiOctets(""), QByteArray());

    QByteArray out;
    QCOMPARE(packSeptets("hellohello", 10, QByteArray(), out), 10);
    QCOMPARE(out, HelloHello);
    out.clear();
    // The output stops at the 140 octets of one message, and the return value says how many bytes
    // were taken, so a caller can write a matching length.
    QCOMPARE(bytesToHex(QByteArray(150, '\x5A'), 150, out), 140);
    // Builds the expected text: 280 fives are 140 pairs, and each pair turns into 5A.
    QCOMPARE(out, QByteArray(280, '5').replace("55", "5A"));

    QByteArray type;
    QCOMPARE(describeAddressType("91", 0, type), 0x91);
    QCOMPARE(type, QByteArray("international, ISDN/telephone"));
    // The octet is split into two fields: A5 is binary 1 010 0101, type 2 (national) and plan 5,
    // described as reserved.
    QCOMPARE(describeAddressType("A5", 0, type), 0xA5);
    QCOMPARE(type, QByteArray("national, reserved"));
    QCOMPARE(describeAddressType("EA", 0, type), 0xEA);
    QCOMPARE(type, QByteArray("abbreviated, ERMES"));
    // An incomplete octet gives the same -2 as hexOctet, so the same check below zero works here.
    QCOMPARE(describeAddressType("9", 0, type), -2);

    QCOMPARE(
        QByteArray(statusReportText(0x01)),
        QByteArray(
            "Ok, short message forwarded by the SC to the SME but the SC is unable to confirm delivery"));
    // Codes without a text of their own differ: 3A and 75 fall to a text for SC specific codes of
    // their group, while 26 has none and becomes unknown.
    QCOMPARE(QByteArray(statusReportText(0x3A)), QByteArray("Temporary error, SC specific, unknown"));
    QCOMPARE(QByteArray(statusReportText(0x64)), QByteArray("Error, quality of service not available"));
    QCOMPARE(QByteArray(statusReportText(0x75)), QByteArray("Permanent error, SC specific, unknown"));
    QCOMPARE(QByteArray(statusReportText(0x62)), QByteArray("Error, no response sendr SME"));
    QCOMPARE(QByteArray(statusReportText(0x26)), QByteArray("unknown"));
}

// setMessage sends bytes as septets without conversion, so the rows keep to characters with the
// same code in ASCII and in the GSM alphabet. A dollar sign, an at sign or an underscore would be
// read differently and belongs in gsmAlphabet_data.
void TestPdu::independentCoder_data()
{
    QTest::addColumn<QByteArray>("text");

    QByteArray letters;
    // Even positions are capitals and odd ones small letters, as in AbCd, up to the full 160
    // characters.
    for (int i = 0; i < 160; ++i)
        letters.append(char('A' + i % 26 + (i % 2) * 32));
    QTest::newRow("hellohello") << QByteArray("hellohello");
    QTest::newRow("status line") << QByteArray("Vigil 3R: 12 files, 4.2 V, 17% free (ok)");
    QTest::newRow("punctuation") << QByteArray("!\"#%&'()*+,-./:;<=>? 0123456789");
    QTest::newRow("line breaks") << QByteArray("line\nbreak\r\nend");
    QTest::newRow("160 characters") << letters;
    // The last of the seven octets has seven unused bits, enough to look like one more character
    // of code 0, an at sign. Both coders must stop at the length field.
    QTest::newRow("7 characters") << QByteArray("1234567");
}

// Round trips through gammu, a coder written by others: our SMS-SUBMIT must read back as sent,
// and its SMS-DELIVER must decode here.
void TestPdu::independentCoder()
{
    QFETCH(QByteArray, text);
    PDU submit;
    submit.setMessage(text.constData(), text.size());
    submit.setNumber("46708251358");
    submit.setSMSC("+491710760000");
    submit.encode();
    const QJsonObject read =
        QJsonDocument::fromJson(runGammu({"decode", QString::fromLatin1(submit.pdu)})).object();
    QCOMPARE(read.value("type").toString(), QString("Submit"));
    QCOMPARE(read.value("number").toString(), QString("+46708251358"));
    QCOMPARE(read.value("smsc").toString(), QString("+491710760000"));
    QCOMPARE(read.value("validity").toString(), QString("4D")); // relative 170: four days
    QCOMPARE(read.value("coding").toString(), QString("Default_No_Compression"));
    QCOMPARE(read.value("text").toString(), QString::fromLatin1(text));

    // The time stamp compared below is fixed, so the helper has to write 2026-12-14 09:30:05 into
    // the message it builds.
    const QByteArray deliver = runGammu({"deliver", "+46708251358", "+27381000015", QString::fromLatin1(text)});
    // Stops here when the helper failed, instead of reporting a misleading decoding error for an
    // empty string.
    QVERIFY(!deliver.isEmpty());
    PDU d(deliver.constData());
    QVERIFY2(d.decode(), d.errorText.constData());
    QCOMPARE(d.errorText, QByteArray());
    QCOMPARE(d.smsc, QByteArray("27381000015"));
    QCOMPARE(d.number, QByteArray("46708251358"));
    QCOMPARE(d.numberTypeText, QByteArray("international, ISDN/telephone"));
    QCOMPARE(d.sctsDate, QByteArray("26-12-14"));
    QCOMPARE(d.sctsTime, QByteArray("09:30:05"));
    QCOMPARE(d.message, text);
}

// readAs is the text a recipient sees. It equals text where the GSM alphabet has every character,
// and otherwise holds a question mark in place of what it lacks.
void TestPdu::gsmAlphabet_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("readAs");

    const QString basic = QString::fromUtf8("@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !\"#¤%&'()*+,-./0123456789:;<=>?"
                                            "¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà");
    // The at sign in front has code 0, so this row also fails if a zero septet is taken for the
    // end of the text.
    QTest::newRow("default alphabet") << basic << basic;
    const QString extension = QString::fromUtf8("^{}\\[~]|€ and [x]");
    // These characters take an escape and a second septet each: the 17 characters contain 11 of
    // them and use 28 septets.
    QTest::newRow("extension table") << extension << extension;
    const QString letters = QString::fromUtf8("Grüße aus Köln, Århus, Malmö? Ñandù, Ørsted, Ça va, Ære, Élan, Æsir à ì ò é è");
    QTest::newRow("Latin-1 letters GSM has") << letters << letters;
    QTest::newRow("status line") << QString::fromUtf8("Temp 12°C @home $5 ä_ [x]")
                                 << QString::fromUtf8("Temp 12?C @home $5 ä_ [x]");
    // The emoji is two UTF-16 units but must become one question mark, so four replacements are
    // expected and not five.
    QTest::newRow("emoji and letters GSM lacks")
        << QString::fromUtf8("ok \U0001F987 â ł á") << QString::fromUtf8("ok ? ? ? ?");
}

// The recipient's reading is judged by gammu both ways: what we send, and what a network delivers.
void TestPdu::gsmAlphabet()
{
    QFETCH(QString, text);
    QFETCH(QString, readAs);

    PDU submit;
    // setText converts from Unicode to GSM codes, whereas setMessage would take the bytes as they
    // are.
    submit.setText(text);
    submit.setNumber("46708251358");
    submit.encode();
    const QJsonObject read = QJsonDocument::fromJson(runGammu({"decode", QString::fromLatin1(submit.pdu)})).object();
    // The coding stays 7-bit even when characters have to be replaced; the coder does not switch
    // to UCS2 by itself.
    QCOMPARE(read.value("coding").toString(), QString("Default_No_Compression"));
    QCOMPARE(read.value("text").toString(), readAs);

    if (readAs != text)
        return; // what GSM lacks cannot come back
    const QByteArray deliver = runGammu({"deliver", "+46708251358", "+27381000015", text});
    QVERIFY(!deliver.isEmpty());
    PDU d(deliver.constData());
    QVERIFY2(d.decode(), d.errorText.constData());
    QCOMPARE(d.text(), text);
}

// The text is a run of plain letters followed by a euro sign, which takes two septets, and a b.
// With 158 letters the euro fills septets 159 and 160 and just the b is lost. With 159 its second
// half would be septet 161, so the escape goes as well and 159 are sent.
void TestPdu::gsmAlphabetCut_data()
{
    QTest::addColumn<int>("plain");
    QTest::addColumn<int>("septetsSent");

    QTest::newRow("extension character fits") << 158 << 160;
    QTest::newRow("escape would be the 160th septet") << 159 << 159;
}

// A part cut at 160 septets never ends in an escape without its character.
void TestPdu::gsmAlphabetCut()
{
    QFETCH(int, plain);
    QFETCH(int, septetsSent);

    PDU p;
    p.setText(QString(plain, QLatin1Char('a')) + QString::fromUtf8("€b"));
    p.setNumber("46708251358");
    p.encode();
    int start = 0;
    QCOMPARE(userDataLengthOf(p.pdu, start), septetsSent);
    PDU d(submitToDeliver(p.pdu).constData());
    QVERIFY2(d.decode(), d.errorText.constData());
    // The difference is 2 or 0, and left() with 2 on a one-character string returns all of it, so
    // the euro is expected in the first row and nothing in the second.
    QCOMPARE(d.text(), QString(plain, QLatin1Char('a')) + QString::fromUtf8("€").left(septetsSent - plain));
}

// No application object is created; runGammu can do without an event loop because waitForFinished
// blocks on its own. The moc file included below has to follow the class, since it defines the
// meta-object through which Qt Test finds the slots.
QTEST_APPLESS_MAIN(TestPdu)
#include "test_pdu.moc"
