#pragma once

#include <QList>
#include <QMetaType>
#include <QStringList>

#include <vector>

// The species result of one detected call: class names, best first, and per name its stage-2
// score (-1 when the name replaced the model's best class).
struct AiSpeciesScores
{
    QStringList species;
    std::vector<float> scores;
};

// One detected call: its time in the recording (s), its smoothed call probability and its
// species result.
class MyAiBatCall
{
public:
    MyAiBatCall() = default;
    MyAiBatCall(float time, float probability, const AiSpeciesScores &speciesScores)
        : time(time), probability(probability), speciesScores(speciesScores)
    {
    }

    float time = 0.0f;
    float probability = 0.0f;
    AiSpeciesScores speciesScores;
};

Q_DECLARE_METATYPE(MyAiBatCall)
Q_DECLARE_METATYPE(QList<MyAiBatCall>)
