/*
 * Runs each received byte through a state machine that collects name and value pairs and sums the
 * bytes of the frame. Pairs wait in frame buffers until the checksum byte arrives; endFrame then
 * merges them into the lasting table or discards them, and emits frameEnded in both cases. Parser
 * state survives between calls, so a frame may arrive in pieces of any size.
 */
#include "devices/vedirectframehandler.h"

#include <cstring>

namespace {

char upper(quint8 byte)
{
    return byte >= 'a' && byte <= 'z' ? char(byte - 'a' + 'A') : char(byte);
}

} // namespace

VeDirectFrameHandler::VeDirectFrameHandler(QObject *parent) : QObject(parent) {}

void VeDirectFrameHandler::rxData(const QByteArray &bytes)
{
    for (char byte : bytes)
        rxData(quint8(byte));
}

void VeDirectFrameHandler::rxData(quint8 byte)
{
    // A ':' in the checksum position is the checksum byte, not a hex record. A hex record is
    // no part of any frame: its bytes stay out of the checksum, and the frame reading resumes
    // where it stood once the record's line has ended.
    if (byte == ':' && parserState != ChecksumByte && parserState != HexRecord) {
        // A second ':' inside a hex record must not get here: HexRecord would be saved as the
        // state to return to, and the parser would never leave it.
        stateBeforeHex = parserState;
        parserState = HexRecord;
    }
    // Bytes count in Idle too, because the CR LF that opens a frame belongs to its sum. The raw
    // byte is added, before upper case changes it.
    if (parserState != HexRecord)
        checksum = quint8(checksum + byte);
    const char c = upper(byte);

    switch (parserState) {
    case Idle:
        if (c == '\n')
            parserState = RecordBegin;
        break;
    case RecordBegin:
        nameBuffer.fill(0);
        nameBuffer[0] = c;
        writePos = 1;
        lineTooLong = false;
        parserState = RecordName;
        break;
    case RecordName:
        if (c == '\t') {
            // "CHECKSUM" fills all eight places, so a longer name starting with it looks the same
            // once cut; lineTooLong tells them apart.
            if (!lineTooLong && std::strcmp(nameBuffer.data(), "CHECKSUM") == 0) {
                parserState = ChecksumByte;
                break;
            }
            valueBuffer.fill(0);
            writePos = 0;
            parserState = RecordValue;
        } else if (writePos < maxNameLength) {
            nameBuffer[size_t(writePos++)] = c;
        } else {
            lineTooLong = true;
        }
        break;
    case RecordValue:
        if (c == '\n') {
            if (!lineTooLong)
                addFramePair();
            parserState = RecordBegin;
        } else if (c == '\r') {
            // line ends are CR LF; the LF ends the value
        } else if (writePos < maxValueLength) {
            valueBuffer[size_t(writePos++)] = c;
        } else {
            lineTooLong = true;
        }
        break;
    case ChecksumByte:
        // The checksum byte is already in the sum: 0xF0 plus 0x10 wraps to 0.
        endFrame();
        break;
    case HexRecord:
        if (c == '\n')
            parserState = stateBeforeHex;
        break;
    default:
        parserState = Idle;
        break;
    }
}

void VeDirectFrameHandler::addFramePair()
{
    if (framePairCount >= maxFramePairs)
        return;
    frameNames[size_t(framePairCount)] = nameBuffer;
    frameValues[size_t(framePairCount)] = valueBuffer;
    ++framePairCount;
}

void VeDirectFrameHandler::endFrame()
{
    m_lastFrameAccepted = checksum == 0;
    if (m_lastFrameAccepted) {
        for (int i = 0; i < framePairCount; ++i) {
            int entry = 0;
            while (entry < m_fieldCount &&
                   std::strcmp(fieldNames[size_t(entry)].data(), frameNames[size_t(i)].data()) != 0)
                ++entry;
            // A known name is overwritten in place, so the last duplicate in a frame wins and
            // indexes stay stable.
            if (entry == m_fieldCount) {
                if (m_fieldCount == tableSize)
                    continue; // the table is full: a new name is dropped
                fieldNames[size_t(entry)] = frameNames[size_t(i)];
                ++m_fieldCount;
            }
            fieldValues[size_t(entry)] = frameValues[size_t(i)];
        }
    }
    checksum = 0;
    parserState = Idle;
    framePairCount = 0;
    // Emitted last, so that a directly connected slot reads the merged table and the new
    // lastFrameAccepted.
    emit frameEnded();
}

QString VeDirectFrameHandler::fieldName(int index) const
{
    if (index < 0 || index >= m_fieldCount)
        return QString();
    return QString::fromLatin1(fieldNames[size_t(index)].data());
}

QString VeDirectFrameHandler::fieldValue(int index) const
{
    if (index < 0 || index >= m_fieldCount)
        return QString();
    return QString::fromLatin1(fieldValues[size_t(index)].data());
}

QString VeDirectFrameHandler::value(const QString &name) const
{
    for (int i = 0; i < m_fieldCount; ++i) {
        if (fieldName(i) == name)
            return fieldValue(i);
    }
    return QString();
}
