// Writes the two demonstration models of the AI detector into a folder: a stage-1 model with
// three outputs per image and a stage-2 model with one output per species class, both for
// [batch, 130, 20, 1] spectrogram images. Their weights are fixed but carry no knowledge.

#include "platform/tflite/modelbuilder.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <cstdio>

namespace {
bool writeModel(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: %s <models folder>\n", qPrintable(args.value(0)));
        return 2;
    }
    const QDir dir(args[1]);
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(args[1]));
        return 1;
    }
    const QByteArray stage1 = tflrt::ModelBuilder::classifier(130, 20, 8, 16, 32, 3, true, 1);
    const QByteArray stage2 = tflrt::ModelBuilder::classifier(130, 20, 8, 16, 32, 17, true, 2);
    return writeModel(dir.filePath(QStringLiteral("model_stage1.tflite")), stage1) &&
                   writeModel(dir.filePath(QStringLiteral("model_stage2.tflite")), stage2)
               ? 0
               : 1;
}
