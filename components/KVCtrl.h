// The edit with buttons: a single-line edit with up to two buttons at its
// right end. The rightmost (edit) button fires OnEditButtonClick; left of it
// the auto button drops down a list of Items (TAutoList) under or above the
// edit. Shortcuts press either button, Up/Down step through Items, typing
// opens the list and follows the typed text, and in DropDownList mode the
// edit becomes a read-only pick field that paints its own text. Buttons are
// painted by DrawButtonFace, themed or classic.
#pragma once

#include "kvGraphicUtils.h"

#include <QEvent>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QStringList>

#include <cstdint>
#include <functional>

// What buttons the edit shows.
enum TButtonKind { bkNone = 0, bkAuto = 1, bkCustom = 2, bkBoth = 3 };
// What the edit button shows: the Glyph, the built-in folder picture, a
// combo-box arrow or three dots.
enum TGlyphKind { gkCustom = 0, gkDefault = 1, gkAuto = 2, gkEllipsis = 3 };

// A key with its shift state: the virtual-key code in the low byte and the
// flags below.
using TShortCut = std::uint16_t;
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000;
// The shortcut of a Qt key with modifiers (0 for a key without a code).
TShortCut ShortCutOf(int qtKey, Qt::KeyboardModifiers modifiers);

// State of an owner-drawn item.
enum : unsigned { odSelected = 0x1, odGrayed = 0x2, odDisabled = 0x4, odChecked = 0x8, odFocused = 0x10 };
using TOwnerDrawState = unsigned;

using TNotifyEvent = std::function<void(QObject* sender)>;
using TDrawPopuplistItemEvent =
    std::function<void(QObject* sender, TCanvas& canvas, int index, const TRect& rect, TOwnerDrawState state)>;
// Key events: a handler may clear the key (0) to stop it.
using TKVKeyEvent = std::function<void(QObject* sender, int& key, Qt::KeyboardModifiers shift)>;
using TKVKeyPressEvent = std::function<void(QObject* sender, QChar& key)>;

// Width of a vertical scroll bar (the auto button's width).
constexpr int kScrollBarWidth = 17;

// The built-in edit-button picture: a 16 x 13 open folder in 16 colours.
QImage DefaultEditGlyph();

class TCustomKVEdit;

// The list belongs to this unit; the SQL editor's pick list of the same name
// is another class.
namespace KVCtrl {

// The drop-down list of the edit: a borderless top-level list that never
// takes the focus; a release inside it accepts the item under the mouse.
class TAutoList : public QListWidget {
    Q_OBJECT
public:
    // Owned by `edit`; the window floats above everything.
    explicit TAutoList(TCustomKVEdit* edit);
    // Owned by another widget: type-ahead collects the typed characters.
    explicit TAutoList(QWidget* owner);

    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int value);
    // The least row height for the current font: max(9, text height + 1).
    int FontItemHeight() const;
    TCustomKVEdit* Edit() const { return edit_; }
    QString SearchText() const { return searchText_; }

    // Type-ahead: selects the first item that begins with the search text
    // (none: no selection). Answers whether the character was consumed.
    bool KeyPress(QChar key);

    // Seam for tests: the clock of the type-ahead (milliseconds).
    static void SetClockForTesting(std::function<qint64()> clock);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Setup();

    TCustomKVEdit* edit_ = nullptr;
    int itemHeight_ = 9;
    QString searchText_;
    qint64 lastKeyTime_ = 0;
};

}  // namespace KVCtrl

class TCustomKVEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TCustomKVEdit(QWidget* parent = nullptr);
    ~TCustomKVEdit() override;

    const QStringList& Items() const { return items_; }
    // Copies the list; ItemIndex becomes -1.
    void SetItems(const QStringList& value);
    int ItemIndex() const { return itemIndex_; }
    // Clamped to Count - 1 (and -1); a change sets the text to the item
    // (empty for -1) and marks the edit modified.
    void SetItemIndex(int value);

    Qt::Alignment Alignment() const { return alignment_; }
    void SetAlignment(Qt::Alignment value);  // left, right or centre
    TButtonKind ButtonKind() const { return buttonKind_; }
    void SetButtonKind(TButtonKind value);
    QString EditButtonHint() const { return editButtonHint_; }
    void SetEditButtonHint(const QString& value) { editButtonHint_ = value; }
    QString AutoButtonHint() const { return autoButtonHint_; }
    void SetAutoButtonHint(const QString& value) { autoButtonHint_ = value; }
    bool DropDownList() const { return dropDownList_; }
    void SetDropDownList(bool value);
    int DropDownCount() const { return dropDownCount_; }
    void SetDropDownCount(int value) { dropDownCount_ = std::max(1, value); }
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int value) { itemHeight_ = value; }
    bool IntegralWidth() const { return integralWidth_; }
    void SetIntegralWidth(bool value) { integralWidth_ = value; }
    TShortCut EditClickKey() const { return editClickKey_; }
    void SetEditClickKey(TShortCut value) { editClickKey_ = value; }
    TShortCut AutoClickKey() const { return autoClickKey_; }
    void SetAutoClickKey(TShortCut value) { autoClickKey_ = value; }
    TGlyphKind GlyphKind() const { return glyphKind_; }
    void SetGlyphKind(TGlyphKind value);
    const QImage& Glyph() const { return glyph_; }
    // Copies the picture and makes the kind gkCustom; a strip of square
    // images sets NumGlyphs.
    void SetGlyph(const QImage& value);
    int NumGlyphs() const { return numGlyphs_; }
    void SetNumGlyphs(int value);  // clamped to 1..5
    bool Flat() const { return flat_; }
    void SetFlat(bool value);  // Ctl3D becomes not Flat
    TkvBtnForm EdgeForm() const { return edgeForm_; }
    void SetEdgeForm(TkvBtnForm value);
    bool Shadowed() const { return shadowed_; }
    void SetShadowed(bool value);  // True only where ShadowedAllowed()
    int EditButtonWidth() const { return editButtonWidth_; }
    void SetEditButtonWidth(int value);  // taken only below Width - 4
    int AutoButtonWidth() const { return autoButtonWidth_; }
    bool Ctl3D() const { return ctl3D_; }
    void SetCtl3D(bool value);
    // Single border (true) or none.
    bool BorderSingle() const { return borderSingle_; }
    void SetBorderSingle(bool value);
    TColor Color() const { return color_; }
    void SetColor(TColor value);
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool value) { showHint_ = value; }
    bool AutoSelect() const { return autoSelect_; }
    void SetAutoSelect(bool value) { autoSelect_ = value; }

    bool ListVisible() const { return listVisible_; }
    KVCtrl::TAutoList* List() const { return list_; }
    bool HasFocus() const { return hasFocus_; }
    bool EditPressed() const { return editPressed_; }
    bool AutoPressed() const { return autoPressed_; }
    bool EditTracking() const { return editTracking_; }
    bool AutoTracking() const { return autoTracking_; }

    // Width of the border on each side (2 single with Ctl3D, 1 single, 0).
    int BorderWidth() const;
    // Client size (inside the border).
    int ClientWidth() const { return width() - 2 * BorderWidth(); }
    int ClientHeight() const { return height() - 2 * BorderWidth(); }
    // The buttons in widget coordinates.
    QRect EditButtonRect() const;
    QRect AutoButtonRect() const;

    // What a hint at `pos` (widget coordinates) shows.
    struct THintInfo {
        bool Show = false;
        QString Text;
        QRect CursorRect;  // widget coordinates
    };
    THintInfo HintAt(const QPoint& pos) const;

    virtual void DropDown();
    void CloseUp(bool accept);
    void EditButtonClick();
    void AutoButtonClick();

    // The whole control as it paints now.
    QImage Render();

    TNotifyEvent OnEditButtonClick;
    TDrawPopuplistItemEvent OnDrawPopupListItem;
    TNotifyEvent OnChange;
    TKVKeyEvent OnKeyDown;
    TKVKeyPressEvent OnKeyPress;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    virtual void Change();

private:
    // The painting routine: text part (unless buttonsOnly) and buttons.
    void PaintControl(QPainter& painter, bool buttonsOnly);
    void PaintBorder(QPainter& painter);
    void UpdateEditRect();
    void TrackStep(const QPoint& pos);
    void StopTracking();
    // Enter or Esc with the list hidden: the form's default or cancel
    // button acts.
    void SendDialogKey(QKeyEvent* event);
    void UpdateCursor(const QPoint& pos);
    void ForwardToList(QEvent::Type type, const QPoint& globalPos, Qt::MouseButton button,
                       Qt::MouseButtons buttons);

    QStringList items_;
    KVCtrl::TAutoList* list_ = nullptr;
    TShortCut editClickKey_ = scCtrl | 0x28;
    TShortCut autoClickKey_ = scAlt | 0x28;
    Qt::Alignment alignment_ = Qt::AlignLeft;
    bool hasFocus_ = false;
    bool flat_ = false;
    TkvBtnForm edgeForm_ = efRect;
    bool shadowed_ = true;
    bool listVisible_ = false;
    bool dropDownList_ = false;
    bool readOnlyByList_ = false;
    bool integralWidth_ = false;
    int itemHeight_ = 9;
    int dropDownCount_ = 8;
    int itemIndex_ = -1;
    bool autoTracking_ = false;
    bool editTracking_ = false;
    bool dragToList_ = false;
    TButtonKind buttonKind_ = bkBoth;
    bool editPressed_ = false;
    int editButtonWidth_ = 21;
    QString editButtonHint_;
    bool autoPressed_ = false;
    int autoButtonWidth_ = kScrollBarWidth;
    QString autoButtonHint_;
    QImage glyph_;
    int numGlyphs_ = 1;
    TGlyphKind glyphKind_ = gkCustom;
    bool ctl3D_ = true;
    bool borderSingle_ = true;
    TColor color_ = clWindow;
    bool showHint_ = true;
    bool autoSelect_ = true;
    bool filtering_ = false;
    bool losingFocus_ = false;
};

// The edit with buttons as placed on forms.
class TKVEdit : public TCustomKVEdit {
    Q_OBJECT
public:
    explicit TKVEdit(QWidget* parent = nullptr) : TCustomKVEdit(parent) {}
};
