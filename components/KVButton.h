// Buttons painted by DrawButtonFace: the soft button (a speed button with a
// glyph strip, grouping, hot tracking and banded shading), the popup button
// (the same with a drop-down arrow that pops up a menu or shows a panel) and
// TKVButton (an owner-drawn push button, used for every standard button of
// the dialogs).
#pragma once

#include "kvGraphicUtils.h"

#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <functional>

enum TkvButtonLayout { blGlyphLeft = 0, blGlyphRight = 1 };

// Sender, and Handled: set it to keep the drop-down component from popping up.
using TBtnPopupEvent = std::function<void(QObject* sender, bool& handled)>;
using TNotifyEvent = std::function<void(QObject* sender)>;
using TButtonMouseEvent =
    std::function<void(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;
using TButtonMouseMoveEvent = std::function<void(QObject* sender, Qt::KeyboardModifiers shift, int x, int y)>;

// ButtonState values of the soft and popup buttons.
enum : int { bsUp = 0, bsDisabled = 1, bsDown = 2, bsExclusive = 3, bsDropDownDown = 4 };

// A speed button: no focus unless its owner gives it one (then Space and
// Enter press it), optional radio-like grouping (GroupIndex), hot
// tracking, flat look, edge form and banded shading.
class TkvSoftButton : public QWidget {
    Q_OBJECT
public:
    explicit TkvSoftButton(QWidget* parent = nullptr);
    ~TkvSoftButton() override;

    bool AllowAllUp() const { return allowAllUp_; }
    void SetAllowAllUp(bool value);
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int value);
    bool Down() const { return down_; }
    void SetDown(bool value);
    // True is taken only on a screen of 9 or more bits per pixel or with themes.
    bool Shadowed() const { return shadowed_; }
    void SetShadowed(bool value);
    bool Flat() const { return flat_; }
    void SetFlat(bool value);
    const QImage& Glyph() const { return glyph_; }
    // Copies the picture; a strip of square images sets NumGlyphs (1 for 6 or more).
    void SetGlyph(const QImage& value);
    int NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(int value);  // clamped to 1..5
    TkvButtonLayout Layout() const { return layout_; }
    void SetLayout(TkvButtonLayout value);
    TkvBtnForm EdgeForm() const { return edgeForm_; }
    void SetEdgeForm(TkvBtnForm value);
    int Margin() const { return margin_; }
    void SetMargin(int value);  // below -1 ignored
    int Spacing() const { return spacing_; }
    void SetSpacing(int value);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool value);
    int HiLightMode() const { return hiLightMode_; }
    void SetHiLightMode(int value);  // clamped to 0..3
    QString Caption() const { return caption_; }
    void SetCaption(const QString& value);
    TColor Color() const { return color_; }

    int ButtonState() const { return state_; }
    bool MouseInControl() const { return mouseInControl_; }
    bool Dragging() const { return dragging_; }
    // Repaints asked for by the button's own state changes.
    int RepaintCount() const { return repaints_; }

    // Wide enough for the caption (and glyph) in the button's font, so a
    // layout never cuts it; as tall as a tool button of the font.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Sets the state from Enabled after the button was set up.
    void Loaded();
    // The accelerator of the caption was typed: clicks and answers true.
    bool DialogChar(QChar ch);
    virtual void Click();

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TButtonMouseEvent OnMouseDown;
    TButtonMouseMoveEvent OnMouseMove;
    TButtonMouseEvent OnMouseUp;

protected:
    virtual void Paint(TCanvas& canvas);
    virtual void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void MouseMove(Qt::KeyboardModifiers shift, int x, int y);
    virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // The face state for DrawButtonFace (may latch a down button first).
    int FaceState();
    void Invalidate();
    // Enters or leaves the hot state by whether `pos` is over the button.
    void UpdateTracking(const QPoint& pos);
    bool Inside(int x, int y) const;

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

    int state_ = bsUp;
    bool dragging_ = false;
    bool mouseInControl_ = false;

private:
    // Another button of the parent went down.
    void ButtonPressed(int groupIndex, TkvSoftButton* sender);
    void UpdateExclusive();
    void UpdateShortcut();

    int groupIndex_ = 0;
    bool down_ = false;
    bool allowAllUp_ = false;
    TkvButtonLayout layout_ = blGlyphLeft;
    TkvBtnForm edgeForm_ = efRoundRect;
    int spacing_ = 4;
    bool shadowed_ = true;
    int hiLightMode_ = 0;
    bool transparent_ = true;
    int margin_ = -1;
    bool flat_ = false;
    QImage glyph_;
    int numGlyphs_ = 1;
    QString caption_;
    TColor color_ = clBtnFace;
    int shortcutId_ = 0;
    int repaints_ = 0;
};

// A soft button with a drop-down arrow. A click (or, with SeparateDropDown,
// a click on the 14-pixel part at the right) calls OnPopup and then pops up
// the DropDownComponent: a QMenu, or any other widget (a panel) shown there.
class TkvPopupButton : public TkvSoftButton {
    Q_OBJECT
public:
    explicit TkvPopupButton(QWidget* parent = nullptr);

    bool DrawDropDown() const { return drawDropDown_; }
    void SetDrawDropDown(bool value);
    bool SeparateDropDown() const { return separateDropDown_; }
    void SetSeparateDropDown(bool value);
    // Not owned.
    QObject* DropDownComponent() const { return dropDownComponent_; }
    void SetDropDownComponent(QObject* value) { dropDownComponent_ = value; }
    bool DropDownTracking() const { return dropDownTracking_; }

    void Click() override;
    // The caption's room and the drop-down arrow's.
    QSize minimumSizeHint() const override;
    // OnPopup, then the drop-down component under the lower-left corner.
    virtual void DoPopup();

    TBtnPopupEvent OnPopup;

protected:
    void Paint(TCanvas& canvas) override;
    void keyPressEvent(QKeyEvent* event) override;
    void MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;
    void MouseMove(Qt::KeyboardModifiers shift, int x, int y) override;
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) override;

private:
    bool InDropDownPart(int x, int y) const;

    bool drawDropDown_ = true;
    bool separateDropDown_ = false;
    QObject* dropDownComponent_ = nullptr;
    bool dropDownTracking_ = false;
};

// An owner-drawn push button with the soft button's face; round and elliptic
// buttons take clicks only inside their shape.
class TKVButton : public QPushButton {
    Q_OBJECT
public:
    explicit TKVButton(QWidget* parent = nullptr);
    explicit TKVButton(const QString& caption, QWidget* parent = nullptr);

    const QImage& Glyph() const { return glyph_; }
    void SetGlyph(const QImage& value);
    int NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(int value);
    bool LeftText() const { return leftText_; }
    void SetLeftText(bool value);
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    TColor HiLightColor() const { return hiLightColor_; }
    void SetHiLightColor(TColor value);  // repaints only while the mouse is over it
    TColor FocusedTextColor() const { return focusedTextColor_; }
    void SetFocusedTextColor(TColor value);  // repaints only while focused
    bool DoFocusText() const { return doFocusText_; }
    void SetDoFocusText(bool value);  // repaints only while focused
    bool Shadowed() const { return shadowed_; }
    void SetShadowed(bool value);
    bool Flat() const { return flat_; }
    void SetFlat(bool value);
    bool DrawFocus() const { return drawFocus_; }
    void SetDrawFocus(bool value);  // repaints only while focused
    TkvBtnForm EdgeForm() const { return edgeForm_; }
    void SetEdgeForm(TkvBtnForm value);
    int HiLightMode() const { return hiLightMode_; }
    void SetHiLightMode(int value);  // clamped to 0..3

    bool MouseInControl() const { return mouseInControl_; }
    // The face state painted now: 1 disabled, 2 pressed, 3 hot, 0 up.
    int FaceState() const;
    int RepaintCount() const { return repaints_; }

    // Room for the caption as it is painted when the button is the default
    // one (bold), so that focus never cuts its ends off.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void Invalidate();
    void UpdateRegion();
    // The clickable shape of the current size (empty: the whole rectangle).
    QRegion Shape() const;

    bool mouseInControl_ = false;
    bool leftText_ = false;
    TColor color_ = clBtnFace;
    TColor hiLightColor_ = clBtnFace;
    TColor focusedTextColor_ = clRed;
    bool drawFocus_ = true;
    bool doFocusText_ = false;
    bool flat_ = false;
    bool shadowed_ = true;
    int hiLightMode_ = 0;
    TkvBtnForm edgeForm_ = efRoundRect;
    QImage glyph_;
    int numGlyphs_ = 1;
    int repaints_ = 0;
};
