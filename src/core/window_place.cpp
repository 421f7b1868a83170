#include "window_place.h"

#include <cmath>

#include <QLocale>
#include <QStringList>

#include <services/preferences.h>
#include <services/window_manager.h>

namespace {
constexpr double kMinWidth = 300;
constexpr double kMinHeight = 400;
constexpr double kMinEdge = -2000;

// Shortest text that reads back as the same double, always with a fraction
// ("120.0", "87.5"), as the phone-side stores write it.
QString numberText(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}
} // namespace

MiWindowPlace::MiWindowPlace(services::WindowManager& windowManager, services::Preferences& preferences,
                             QObject* parent)
    : QObject(parent), windowManager_(windowManager), preferences_(preferences) {
    timer_.setSingleShot(true);
    timer_.setInterval(kWriteDelayMs);
    connect(&timer_, &QTimer::timeout, this, &MiWindowPlace::_write);
}

std::optional<QRectF> MiWindowPlace::saved(const services::Preferences& preferences) {
    const auto stored = preferences.stringList(kKey);
    if (!stored || stored->size() != 4)
        return std::nullopt;
    double n[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        n[i] = stored->at(i).trimmed().toDouble(&ok);
        // A non-finite number would make an unusable window.
        if (!ok || !std::isfinite(n[i]))
            return std::nullopt;
    }
    const QRectF rect(n[0], n[1], n[2], n[3]);
    if (rect.width() < kMinWidth || rect.height() < kMinHeight || rect.left() < kMinEdge || rect.top() < kMinEdge)
        return std::nullopt;
    return rect;
}

void MiWindowPlace::start() {
    connect(&windowManager_, &services::WindowManager::moved, this, &MiWindowPlace::_later);
    connect(&windowManager_, &services::WindowManager::resized, this, &MiWindowPlace::_later);
}

void MiWindowPlace::_later() {
    timer_.start();
}

void MiWindowPlace::_write() {
    try {
        if (!windowManager_.isVisible() || windowManager_.isMinimized())
            return;
        const QRectF b = windowManager_.bounds();
        preferences_.setStringList(
            kKey, {numberText(b.left()), numberText(b.top()), numberText(b.width()), numberText(b.height())});
    } catch (...) { // placement is a convenience; a failed write is not retried
    }
}
