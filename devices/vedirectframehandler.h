#pragma once

#include <QObject>
#include <QString>

#include <array>

// Parser of the charger's VE.Direct text frames, fed one byte at a time. A frame is a run of
// "\r\nNAME\tVALUE" lines closed by a "Checksum" line whose byte makes the frame's byte sum 0;
// only such a frame updates the table of names and values. Names and values are kept in upper
// case. Lines starting with ':' are hex records and are skipped.
//
// Outside input is bounded: a frame keeps at most maxFramePairs pairs, a name at most
// maxNameLength and a value at most maxValueLength characters, the table at most tableSize
// names; whatever does not fit is dropped and parsing goes on.
class VeDirectFrameHandler : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxFramePairs = 22;
    static constexpr int maxNameLength = 8;
    static constexpr int maxValueLength = 32;
    static constexpr int tableSize = 40;

    explicit VeDirectFrameHandler(QObject *parent = nullptr);

    void rxData(quint8 byte);
    void rxData(const QByteArray &bytes);

    int fieldCount() const { return m_fieldCount; }
    QString fieldName(int index) const;
    QString fieldValue(int index) const;
    // The latest value of a name (upper case); empty when it never came in a valid frame.
    QString value(const QString &name) const;
    // Whether the frame that ended last had a valid checksum.
    bool lastFrameAccepted() const { return m_lastFrameAccepted; }

signals:
    void frameEnded();

private:
    enum State
    {
        Idle = 0,
        RecordBegin = 1,
        RecordName = 2,
        RecordValue = 3,
        ChecksumByte = 4,
        HexRecord = 5
    };
    using Name = std::array<char, maxNameLength + 1>;
    using Value = std::array<char, maxValueLength + 1>;

    void addFramePair();
    void endFrame();

    std::array<Name, tableSize> fieldNames{};
    std::array<Value, tableSize> fieldValues{};
    int m_fieldCount = 0;
    std::array<Name, maxFramePairs> frameNames{};
    std::array<Value, maxFramePairs> frameValues{};
    int framePairCount = 0;
    int parserState = Idle;
    int stateBeforeHex = Idle;
    quint8 checksum = 0;
    Name nameBuffer{};
    Value valueBuffer{};
    int writePos = 0;
    // A name or value that did not fit: its pair is dropped when its line ends.
    bool lineTooLong = false;
    bool m_lastFrameAccepted = false;
};
