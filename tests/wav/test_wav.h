/*
 * Declares the three Qt Test classes for WAV files, which a main() runs one after another. Qt Test
 * calls the private slots by itself in the order they are declared; a slot ending in _data is not
 * a test but supplies the rows for the slot of the same name without that ending. Each class has
 * its own file() helper and temporary folder, so no member state passes between classes.
 */
#pragma once

#include <memory>

#include <QObject>

#include <QTemporaryDir>

class TestWavReader : public QObject
{
    Q_OBJECT
private slots:
    /* Qt Test calls this by its name before each test function, and again before each data row. */
    void init();
    void catalogueLayouts();
    void chunkModel();
    void byteSizes_data();
    void byteSizes();
    void minimalFile();
    void unfinishedAndHostileFiles_data();
    void unfinishedAndHostileFiles();
    void unfinishedDataSize();
    void guanoText();
    void repeatedAndShortChunks();
    void infoListEdges();
    void readerErrors_data();
    void readerErrors();
    void hostileSizes_data();
    void hostileSizes();
    void channelLimits();
    void decoding_data();
    void decoding();
    void stereoSplit();
    void decodingErrors_data();
    void decodingErrors();
    void longDataChunks_data();
    void longDataChunks();
    void audioStaysInTheFile();
    void d500xHeader();
    void otherWritersFiles_data();
    void otherWritersFiles();

public:
    /* Shares its name with the test slot above but takes an argument. Being public, static and no
       slot, it is not run as a test and can be called without an instance. */
    static QByteArray d500xHeader(const QByteArray &textBlock);

private:
    QString file(const QByteArray &bytes, const QString &name = QStringLiteral("a.wav"));
    /* Null until it is set. A QTemporaryDir removes its folder when destroyed, so replacing the
       pointer also deletes the files of the folder before. */
    std::unique_ptr<QTemporaryDir> dir;
};

class TestWavMetadata : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void audioMothConvertedOnLoad();
    void guanoKeysKeepTheirLine();
    void bextDescription_data();
    void bextDescription();
    void wamdConversion();
    void plainFileUntouched();
    void timestampGetters_data();
    void timestampGetters();
    void otherGetters();
    void guanoFieldRules();
    void guanoValuesReadBack_data();
    void guanoValuesReadBack();
    void aiSettersOrderAndFormats();
    void thresholdFormat_data();
    void thresholdFormat();
    void setBextDescriptionRules();
    void writerLayout();
    void writerChunkOrderAndPadding();
    void writerCatalogueWidths();
    void writerFailuresKeepOriginal();
    void d500xRewriteKeepsHeader();
    void roundTrip();
    void killedRewriteKeepsRecording();
    void rewriteKeepsCreationTime();

private:
    /* Declared outside the slots section, so Qt Test does not take it for a test. */
    QString file(const QByteArray &bytes, const QString &name = QStringLiteral("a.wav"));
    std::unique_ptr<QTemporaryDir> dir;
};

class TestWavRewrite : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void batchedSettersWriteOnce();
    void changedFileNotReplaced_data();
    void changedFileNotReplaced();
    void changedErrorIsOnlyThatError();
    void otherReadersSeeEveryChunk_data();
    void otherReadersSeeEveryChunk();
    void changedChunksKeepRiffLayout();
    void rewriteHoldsNoAudio();
    void appendedRanges_data();
    void appendedRanges();
    void commitChecksIdentityLast();
    void dataPastTwoGiB_data();
    void dataPastTwoGiB();
    void repeatedDataAndTails_data();
    void repeatedDataAndTails();
    void walkIgnoresTailLength();
    void pastFourGiBRefusedAtOnce();
    void oddIdsReadAsChunks_data();
    void oddIdsReadAsChunks();
    void undecidableLayoutRefused_data();
    void undecidableLayoutRefused();
    void missingPadNotRestored_data();
    void missingPadNotRestored();
    void oddAudioWithoutPad_data();
    void oddAudioWithoutPad();
    void linkedRecordingKeepsItsLink_data();
    void linkedRecordingKeepsItsLink();
    void guanoReadsBackAlike_data();
    void guanoReadsBackAlike();
    void guanoKeysReadingOtherwiseRefused_data();
    void guanoKeysReadingOtherwiseRefused();
    void fuzzFindingsReadBack_data();
    void fuzzFindingsReadBack();

private:
    QString file(const QByteArray &bytes, const QString &name = QStringLiteral("a.wav"));
    /* Goes with the test object at the latest, and the folder with it. */
    std::unique_ptr<QTemporaryDir> dir;
};
