// Writes the demonstration models of the AI detector into a folder: "model_stage1.tflite",
// "model_stage2.tflite", "confMatrix_c.dat" and "metadata.dat". A station's trained models
// replace these four files.

#include "platform/tflite/demomodels.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>

#include <cstdio>

namespace {
bool writeFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile collects the bytes in a temporary file and gives it the target name only in
    // commit(). An early return therefore leaves a model already at that path as it was, and the
    // destructor drops the partial data.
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
    // mkpath(".") creates the folder itself with any missing parents, and also succeeds when it
    // already exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(args[1]));
        return 1;
    }
    // The && chain stops at the first failed write; files committed before it stay in the folder.
    const bool ok =
        writeFile(dir.filePath(QStringLiteral("model_stage1.tflite")), demomodels::stage1()) &&
        writeFile(dir.filePath(QStringLiteral("model_stage2.tflite")), demomodels::stage2()) &&
        writeFile(dir.filePath(QStringLiteral("confMatrix_c.dat")), demomodels::confusionMatrix()) &&
        writeFile(dir.filePath(QStringLiteral("metadata.dat")), demomodels::metadata());
    return ok ? 0 : 1;
}
