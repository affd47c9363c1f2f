// Hint windows. THintWindow is the plain yellow hint: a bordered tool-tip
// window whose text wraps within a maximum width. TkvHint shows a two-part
// hint: the text before the first occurrence of a separator (passed as the
// hint data, the grids use " : ") is a bold title; the rest follows in normal
// weight on the same line, or on a line of its own when the hint already
// spans several lines.
#pragma once

#include "Canvas.h"

#include <QFont>
#include <QString>
#include <QWidget>

// The plain hint window. Its rectangle (from CalcHintRect) is the window's
// outer rectangle; a one-pixel frame surrounds the client area, on which the
// text is drawn 2 pixels in from the left and top.
class THintWindow : public QWidget {
    Q_OBJECT
public:
    explicit THintWindow(QWidget* parent = nullptr);

    // The rectangle (at the origin) a hint needs: the word-wrapped text
    // within maxWidth plus the margins. `data` is the hint data (may be null).
    virtual TRect CalcHintRect(int maxWidth, const QString& hint, const void* data);
    // Shows the hint over `rect` (screen coordinates); the bottom grows by 4.
    void ActivateHint(TRect rect, const QString& hint);
    // The same, for a rectangle asked for with hint data.
    void ActivateHintData(TRect rect, const QString& hint, const void* data);

    QString Caption() const { return caption_; }
    void SetCaption(const QString& value);
    // The client rectangle: inside the frame, at the origin.
    TRect ClientRect() const;

    // Draws the client area on `canvas` (origin at the client's top-left).
    virtual void Paint(TCanvas& canvas);
    // The whole window (frame, background and client) as it shows.
    QImage Render();

    // Shows `hint` at a screen point with this window class, sized by
    // CalcHintRect with `data`; the window stays until hidden.
    void ShowAt(const QPoint& screenPos, const QString& hint, const void* data = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Sets up a measuring canvas with the window's font.
    QFont HintFont() const { return font(); }

private:
    void PaintWindow(QPainter& painter);

    QString caption_;
};

// The two-part hint; the hint data is a pointer to the separator (QString).
class TkvHint : public THintWindow {
    Q_OBJECT
public:
    explicit TkvHint(QWidget* parent = nullptr);

    TRect CalcHintRect(int maxWidth, const QString& hint, const void* data) override;
    void Paint(TCanvas& canvas) override;

    // The separator found by the last CalcHintRect (empty: a plain hint).
    QString Separator() const { return separator_; }
    // The title stands on a line of its own.
    bool TwoLine() const { return twoLine_; }

private:
    QString separator_;
    bool twoLine_ = false;
};
