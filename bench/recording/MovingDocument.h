#pragma once

// The picture the recording benchmarks record: screen-like content that moves
// every frame (a sliding gradient, boxes travelling at different speeds and
// lines of "text"), so every frame is new to the encoder.
//
//   QPainter painter(&image);
//   paintMovingDocument(painter, image.width(), image.height(), frame);

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QRect>
#include <QString>

#include <algorithm>
#include <cmath>

inline void paintMovingDocument(QPainter &painter, int width, int height, int frame)
{
    QLinearGradient gradient(0, 0, width, height);
    const double phase = (frame % 60) / 60.0;
    gradient.setColorAt(0, QColor::fromHsvF(phase, 0.5, 0.9));
    gradient.setColorAt(1, QColor::fromHsvF(std::fmod(phase + 0.5, 1.0), 0.6, 0.5));
    painter.fillRect(QRect(0, 0, width, height), gradient);
    for (int box = 0; box < 24; ++box) {
        const int x = (box * 157 + frame * (4 + box % 7) * width / 960) % width;
        const int y = (box * 89) % height;
        painter.fillRect(QRect(x, y, width / 12, height / 10), QColor::fromHsv((box * 37 + frame) % 360, 200, 220));
    }
    painter.setPen(Qt::black);
    QFont font = painter.font();
    font.setPixelSize(std::max(12, height / 60));
    painter.setFont(font);
    for (int line = 0; line < 30; ++line) {
        painter.drawText(
            20 + (frame * 3) % 40, (line + 1) * height / 32,
            QStringLiteral("Line %1 of the document, frame %2 — the quick brown fox").arg(line).arg(frame));
    }
}
