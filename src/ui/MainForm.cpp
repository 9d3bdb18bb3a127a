/*
 * The main window lists the tracks of the audio CD in the first drive and lets the user tick,
 * rename and play them. It starts extraction and file conversion jobs in modal dialogs. Creation
 * loads the options and builds the toolbar, commands and colours; the first show opens the drive
 * and fills the list, and the first activation shows the no-drive hint or the no-CD status. Disc
 * reports from the watcher reload or clear the list at once, unless a hold is active; then only
 * the last change is kept and applied when the hold count reaches zero. Titles are saved under the
 * disc id whenever the list is cleared, and on close.
 */
#include "ui/MainForm.h"

#include "audio/ACS_Audio.h"
#include "cd/CDAudioIn.h"
#include "cd/akrip32Cddb.h"
#include "core/Global.h"
#include "core/Helpers.h"
#include "core/IniFile.h"
#include "core/Messages.h"
#include "core/Paths.h"
#include "core/Prompts.h"
#include "jobs/JobMessages.h"
#include "jobs/rip.h"
#include "ui/About.h"
#include "ui/EditTrackName.h"
#include "ui/ID3Edit.h"
#include "ui/IconTheme.h"
#include "ui/NoDeviceHint.h"
#include "ui/OggPlayer.h"
#include "ui/OptionSet.h"
#include "ui/QueryCddb.h"
#include "ui/RecentLists.h"
#include "ui/RecordForm.h"
#include "ui/ResampleWav.h"
#include "ui/RipForm.h"
#include "ui/TranslateForm.h"
#include "ui_MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <cstring>

namespace {

// Column of the track title: it stretches with the window, and the title getters and setters read
// and write it.
constexpr int kTitleColumn = 1;
constexpr const char* kHomePage = "https://trackmere.org";

struct TColumn {
    int Width;
    Qt::Alignment Align;
};
// Starting width and alignment for each list column, in order: number, title, length and size. The
// loops over the columns take their count from this table.
constexpr TColumn kColumns[] = {
    {90, Qt::AlignLeft | Qt::AlignVCenter},
    {230, Qt::AlignLeft | Qt::AlignVCenter},
    {100, Qt::AlignCenter},
    {90, Qt::AlignCenter},
};

// A text field of the drive record: up to its zero byte, at most the field's size.
QString FieldText(const char* field, size_t size) {
    // strnlen stops at the field's size, so a field filled to its end with no zero byte still
    // yields at most that many bytes.
    return QString::fromUtf8(field, qsizetype(strnlen(field, size)));
}

// The size of so many seconds of CD audio in MiB, as "MM.hh" with the hundredths rounded
// half to even.
QString SizeText(int64_t seconds) {
    // Example: 300 seconds give 52,920,000 bytes, which is 5046.84 hundredths of a MiB; that
    // rounds to 5047 and is shown as "50.47".
    const int64_t bytes = seconds * 176400;
    const int64_t hundredths = RoundHalfEven(double(bytes * 100) / 1048576.0);
    return TwoDigits(hundredths / 100) + u'.' + TwoDigits(hundredths % 100);
}

// Turns a menu caption into a tooltip; for example, "&Options..." becomes "Options".
QString PlainCaption(QString text) {
    return text.remove(u'&').remove(QStringLiteral("..."));
}

} // namespace

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent), Ui_(std::make_unique<Ui::MainForm>()) {
    // Creation: the settings first; everything below may read them.
    LoadOptions();
    // Both encoders live as long as the window. Every job dialog is handed them, and
    // FormCloseQuery kills whatever child process they still run.
    Mp3Encoder_ = std::make_unique<TMp3EncodeProcess>();
    WmaEncoder_ = std::make_unique<TWMAEncodeProcess>();

    // Runs before the form and toolbar are built, so every later QIcon::fromTheme lookup sees the
    // theme name and search paths it sets.
    UseIconTheme();
    Ui_->setupUi(this);
    setWindowTitle(QString::fromLatin1(kProductName) + u' ' + QString::fromLatin1(kProductVersion));

    QHeaderView* header = Ui_->ListView1->header();
    header->setSectionsMovable(false);
    for (int i = 0; i < int(std::size(kColumns)); ++i)
        Ui_->ListView1->setColumnWidth(i, kColumns[i].Width);
    // The title takes whatever room a larger window gives.
    header->setMinimumSectionSize(40);
    header->setSectionResizeMode(kTitleColumn, QHeaderView::Stretch);
    // The list's filter takes unmodified Space; see eventFilter.
    Ui_->ListView1->installEventFilter(this);

    // One stretching label holds all status text. StatusText reads it back so messages can be
    // compared and restored.
    StatusPanel_ = new QLabel(Ui_->StatusBar1);
    StatusPanel_->setTextFormat(Qt::PlainText);
    StatusPanel_->setContentsMargins(4, 0, 4, 0);
    Ui_->StatusBar1->addWidget(StatusPanel_, 1);

    // The list's context menu reuses the window's actions, so the enabled states and handlers are
    // shared with the main menus.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    PopupMenu1->addAction(Ui_->ActionExtract);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(Ui_->ActionSelectAll);
    PopupMenu1->addAction(Ui_->ActionNoSelect);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(Ui_->aPlay);
    PopupMenu1->addAction(Ui_->aPause);
    PopupMenu1->addAction(Ui_->aStop);
    PopupMenu1->addSeparator();
    PopupMenu1->addAction(Ui_->aEditTrackName);

    // Order matters. The toolbar buttons follow actions the form created, ApplyColours needs
    // StatusPanel_, and UpdateActions sets the first enabled states, which the buttons then copy.
    BuildToolBar();
    ConnectCommands();
    ApplyColours();
    UpdateActions();

    // Centres the window on the primary screen's available area; with no screen it stays where Qt
    // placed it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TMainForm::~TMainForm() {
    // Playback is torn down before the drive handle it reads from is closed.
    ClosePlayer();
    // Destroyed without a close (never shown): still give the drive back.
    Watcher_.Watch(0);
    // FormClose sets CDHandle_ to zero after closing it, so the handle is closed here only when
    // FormClose never ran.
    if (CDHandle_)
        CloseCDHandle(CDHandle_);
}

void TMainForm::BuildToolBar() {
    struct TButton {
        const char* Name;
        const char* Caption;
        const char* Icon;
        QAction* Action;
    };
    // An entry with a null name is a separator. Every other entry becomes a text-under-icon button
    // that triggers its action.
    const TButton buttons[] = {
        {"tbExtract", "Extract", "media-optical", Ui_->ActionExtract},
        {"tbEncode", "Encode", "audio-x-generic", Ui_->ActionWavToMp3},
        {"tbRecord", "Record", "media-record", Ui_->ActionRecord},
        {nullptr, nullptr, nullptr, nullptr},
        {"tbFolder", "Folder", "folder-open", Ui_->Openoutputdirectory1},
        {"tbOptions", "Options", "preferences-system", Ui_->ActionOptionSet},
        {nullptr, nullptr, nullptr, nullptr},
        {"tbHomePage", "Web", "web-browser", Ui_->miHomePage},
        {"tbExit", "Exit", "application-exit", Ui_->ActionExit},
    };
    QToolBar* bar = Ui_->ToolBar1;
    for (const TButton& b : buttons) {
        if (!b.Name) {
            bar->addSeparator();
            continue;
        }
        // Buttons of their own rather than the actions' buttons: their captions differ from the
        // menu captions and are translated as the window's tool buttons.
        auto* button = new QToolButton(bar);
        button->setObjectName(QString::fromLatin1(b.Name));
        button->setText(QString::fromLatin1(b.Caption));
        button->setIcon(QIcon::fromTheme(QString::fromLatin1(b.Icon)));
        button->setIconSize(bar->iconSize());
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setMinimumSize(44, 36);
        bar->addWidget(button);
        QAction* action = b.Action;
        connect(button, &QToolButton::clicked, action, &QAction::trigger);
        // Keeps the button's enabled state and tooltip in step with the action. It runs once now
        // and again on every QAction::changed, which the enabling in UpdateActions sends.
        auto follow = [button, action] {
            button->setEnabled(action->isEnabled());
            button->setToolTip(PlainCaption(action->text()));
        };
        connect(action, &QAction::changed, button, follow);
        follow();
    }
}

void TMainForm::ConnectCommands() {
    const Ui::MainForm& u = *Ui_;
    // Pairs each action with the member function its triggered signal calls.
    const std::pair<QAction*, void (TMainForm::*)()> commands[] = {
        {u.ActionExtract, &TMainForm::ActionExtractExecute},
        {u.ActionWavToMp3, &TMainForm::ActionWavToMp3Execute},
        {u.mnuMp3ToWav, &TMainForm::mnuMp3ToWavClick},
        {u.miWAVtoOGG, &TMainForm::miWAVtoOGGClick},
        {u.miWAVtoWMA, &TMainForm::miWAVtoWMAClick},
        {u.miWAVtoWAV, &TMainForm::miWAVtoWAVClick},
        {u.Openoutputdirectory1, &TMainForm::Openoutputdirectory1Click},
        {u.bRefresh, &TMainForm::bRefreshClick},
        {u.EjectMenu, &TMainForm::EjectMenuClick},
        {u.CloseCdRomMenu, &TMainForm::CloseCdRomMenuClick},
        {u.ActionExit, &TMainForm::ActionExitExecute},
        {u.ActionRecord, &TMainForm::ActionRecordExecute},
        {u.miOGGPlayer, &TMainForm::miOGGPlayerClick},
        {u.aPlay, &TMainForm::aPlayExecute},
        {u.aPause, &TMainForm::aPauseExecute},
        {u.aStop, &TMainForm::aStopExecute},
        {u.VolumeControlMenu, &TMainForm::VolumeControlMenuClick},
        {u.miRealOnePlayer, &TMainForm::miRealOnePlayerClick},
        {u.miWindowsMediaPlayer, &TMainForm::miWindowsMediaPlayerClick},
        {u.ActionSelectAll, &TMainForm::ActionSelectAllExecute},
        {u.ActionNoSelect, &TMainForm::ActionNoSelectExecute},
        {u.aQueryCDDB, &TMainForm::aQueryCDDBExecute},
        {u.aEditTrackName, &TMainForm::aEditTrackNameExecute},
        {u.aID3Edit, &TMainForm::aID3EditExecute},
        {u.ActionOptionSet, &TMainForm::ActionOptionSetExecute},
        {u.mnuHelp, &TMainForm::mnuHelpClick},
        {u.miHomePage, &TMainForm::miHomePageClick},
        {u.mnuAbout, &TMainForm::mnuAboutClick},
    };
    for (const auto& [action, handler] : commands)
        connect(action, &QAction::triggered, this, handler);

    for (QAction* item : LanguageItems())
        connect(item, &QAction::triggered, this, [this, item](bool checked) {
            // The item ticked itself when clicked; the ticks are the command's to set.
            item->setChecked(!checked);
            // miEnglishClick ticks the item only when the language file exists, so a failed choice
            // keeps the previous tick.
            miEnglishClick(item);
        });

    // Menu items are enabled when their menu opens, like the toolbar's buttons.
    for (QMenu* menu : {u.miFile, u.miActions, u.miEdit, PopupMenu1})
        connect(menu, &QMenu::aboutToShow, this, &TMainForm::UpdateActions);

    QTreeWidget* list = u.ListView1;
    // Ticking a check box emits itemChanged, so Extract's enabled state follows the ticks.
    connect(list, &QTreeWidget::itemChanged, this, &TMainForm::UpdateActions);
    connect(list, &QTreeWidget::itemSelectionChanged, this, &TMainForm::UpdateActions);
    connect(list, &QTreeWidget::itemClicked, this, &TMainForm::ListClicked);
    // A double-click renames only a selected row, and only while the rename command is enabled.
    connect(list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item->isSelected() && Ui_->aEditTrackName->isEnabled())
            Ui_->aEditTrackName->trigger();
    });
    // The commands are re-evaluated before the menu appears at the click point, mapped from
    // viewport to screen coordinates.
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
        UpdateActions();
        PopupMenu1->popup(list->viewport()->mapToGlobal(at));
    });

    connect(&Watcher_, &TMediaWatcher::DiscArrived, this, &TMainForm::DiscArrivedReport);
    connect(&Watcher_, &TMediaWatcher::DiscRemoved, this, &TMainForm::DiscRemovedReport);
    // Ctrl+click ticks a row once, wherever on the row it lands.
    list->viewport()->installEventFilter(this);
}

void TMainForm::ApplyColours() {
    // The fixed backgrounds are light, so their texts are set dark with them: a dark desktop
    // theme would otherwise draw its light texts on them.
    const QColor text(0, 0, 0);
    const QColor disabled(128, 128, 140);
    // Sets the background role to the given colour. Each listed text role becomes black in the
    // active and inactive groups and grey when disabled. autoFillBackground makes the widget paint
    // that background itself.
    auto colour = [&](QWidget* w, QPalette::ColorRole background, QColor c,
                      std::initializer_list<QPalette::ColorRole> texts) {
        QPalette p = w->palette();
        p.setColor(background, c);
        for (QPalette::ColorRole role : texts) {
            p.setColor(QPalette::Active, role, text);
            p.setColor(QPalette::Inactive, role, text);
            p.setColor(QPalette::Disabled, role, disabled);
        }
        w->setPalette(p);
        w->setAutoFillBackground(true);
    };
    colour(this, QPalette::Window, QColor(214, 223, 247), {QPalette::WindowText});
    colour(Ui_->ToolBar1, QPalette::Window, QColor(228, 228, 255),
           {QPalette::WindowText, QPalette::ButtonText});
    colour(Ui_->ListView1, QPalette::Base, QColor(239, 239, 255), {QPalette::Text});
    colour(Ui_->StatusBar1, QPalette::Window, QColor(220, 225, 255), {QPalette::WindowText});
    // The status label takes the status bar's palette, so its text is also dark on the bar's light
    // background.
    StatusPanel_->setPalette(Ui_->StatusBar1->palette());
}

// The language menu's entries without its separators; ConnectCommands, SetLanguageTicks and
// miEnglishClick all walk this list.
QList<QAction*> TMainForm::LanguageItems() const {
    QList<QAction*> items;
    for (QAction* a : Ui_->miLanguage->actions())
        if (!a->isSeparator())
            items.append(a);
    return items;
}

// ---- status bar and track list ----

QString TMainForm::StatusText() const {
    return StatusPanel_->text();
}

void TMainForm::SetStatusText(const QString& text) {
    StatusPanel_->setText(text);
}

int TMainForm::TrackCount() const {
    return Ui_->ListView1->topLevelItemCount();
}

// A row outside the list gives an empty title; the setters below likewise ignore such rows.
QString TMainForm::TrackTitle(int row) const {
    const QTreeWidgetItem* item = Ui_->ListView1->topLevelItem(row);
    return item ? item->text(kTitleColumn) : QString();
}

void TMainForm::SetTrackTitle(int row, const QString& title) {
    if (QTreeWidgetItem* item = Ui_->ListView1->topLevelItem(row))
        item->setText(kTitleColumn, title);
}

bool TMainForm::IsTrackChecked(int row) const {
    const QTreeWidgetItem* item = Ui_->ListView1->topLevelItem(row);
    // Only column 0 carries the check box.
    return item && item->checkState(0) == Qt::Checked;
}

void TMainForm::SetTrackChecked(int row, bool checked) {
    if (QTreeWidgetItem* item = Ui_->ListView1->topLevelItem(row))
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

bool TMainForm::HasCheckedTrack() const {
    for (int row = 0; row < TrackCount(); ++row)
        if (IsTrackChecked(row))
            return true;
    return false;
}

// Returns the row of the first selected item, or -1 when nothing is selected; callers test for a
// negative row.
int TMainForm::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = Ui_->ListView1->selectedItems();
    return selected.isEmpty() ? -1 : Ui_->ListView1->indexOfTopLevelItem(selected.first());
}

// The titles are stored under the old disc id first. Clearing the id then keeps StoreDiscNames
// from saving for a disc that is no longer listed.
void TMainForm::ClearTrackList() {
    StoreDiscNames();
    ListDiscId_.clear();
    Ui_->ListView1->clear();
    UpdateActions();
}

void TMainForm::ListClicked(QTreeWidgetItem* /*item*/) {
    // Ctrl+click is taken by the event filter before it reaches the list.
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    QTreeWidget* list = Ui_->ListView1;
    const QEvent::Type type = event->type();
    // Unmodified Space on the list is always consumed, even when nothing is selected, so it never
    // reaches the list itself.
    if (watched == list && type == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        // Every selected row takes the opposite of the current row's tick, as in a file
        // manager's list.
        const QList<QTreeWidgetItem*> selected = list->selectedItems();
        if (!selected.isEmpty()) {
            // The current item decides the new state only when it is among the selected items;
            // otherwise the first selected item decides. Example: the current row is unticked and
            // three rows are selected, so all three become ticked.
            QTreeWidgetItem* current = list->currentItem();
            if (!current || !current->isSelected())
                current = selected.first();
            const bool tick = current->checkState(0) != Qt::Checked;
            for (QTreeWidgetItem* item : selected)
                item->setCheckState(0, tick ? Qt::Checked : Qt::Unchecked);
        }
        return true;
    }
    if (watched == list->viewport() &&
        (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        QTreeWidgetItem* item = list->itemAt(mouse->position().toPoint());
        // Only a Ctrl+left-button gesture over an item is taken; every other click goes on to the
        // list.
        if (item && mouse->button() == Qt::LeftButton &&
            (mouse->modifiers() & Qt::ControlModifier)) {
            // The whole gesture is ours: the check box would tick on its own as well.
            if (type == QEvent::MouseButtonRelease) {
                // Each release flips the tick and makes the row current; press and double-click
                // events are swallowed without effect.
                item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked
                                                                          : Qt::Checked);
                list->setCurrentItem(item);
            }
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---- disc changes ----

class TMainForm::THoldDiscChanges {
public:
    // Holds nest: each guard raises the count, and only the last guard to end applies the pending
    // disc change.
    explicit THoldDiscChanges(TMainForm& form) : Form_(form) { ++Form_.Holding_; }
    ~THoldDiscChanges() {
        if (--Form_.Holding_ == 0)
            Form_.ReleaseDiscChanges();
    }
    THoldDiscChanges(const THoldDiscChanges&) = delete;
    THoldDiscChanges& operator=(const THoldDiscChanges&) = delete;

private:
    TMainForm& Form_;
};

void TMainForm::DiscArrivedReport() {
    // While held, only the latest report counts. An arrival after a removal leaves
    // DiscPresentPending_ true, so a single reload follows.
    if (Holding_ > 0) {
        DiscChangePending_ = true;
        DiscPresentPending_ = true;
        return;
    }
    // With no hold, an arrival reloads the list at once.
    LoadTrackList();
}

void TMainForm::DiscRemovedReport() {
    if (Holding_ > 0) {
        DiscChangePending_ = true;
        DiscPresentPending_ = false;
        // An extraction cannot go on without its disc: it stops with one message.
        if (RunningJob_ && RunningJob_->Job().Kind() == ckExtract)
            RunningJob_->Job().DiscRemoved();
        return;
    }
    ClearTrackList();
}

// Applies the last change recorded during a hold: a reload if the disc was last seen arriving, a
// cleared list otherwise. With nothing pending it does nothing.
void TMainForm::ReleaseDiscChanges() {
    if (!DiscChangePending_)
        return;
    DiscChangePending_ = false;
    if (DiscPresentPending_)
        LoadTrackList();
    else
        ClearTrackList();
}

// ---- drive and disc ----

void TMainForm::SetCDHandle(HCDROM handle) {
    // The watcher is pointed at the same handle, and Watch(0) is how the window stops it.
    CDHandle_ = handle;
    Watcher_.Watch(handle);
}

HCDROM TMainForm::OpenDrive(int index) {
    TCDList list;
    std::memset(&list, 0, sizeof list);
    list.Max = 8;
    GetCDList(&list);
    // Each failure sets a status text and returns zero, which callers treat as having no drive.
    if (list.Num == 0) {
        SetStatusText(GetMessageText(RES_NotFound_CDRom));
        return 0;
    }
    // An index beyond the drives found counts as a configuration error.
    if (index < 0 || index >= list.Num) {
        SetStatusText(GetMessageText(RES_Config_Error));
        return 0;
    }
    const TCDRec& drive = list.Cd[index];
    // The vendor and product fields are joined and cut to 26 characters to form the drive caption
    // in the status bar.
    DriveCaption_ = (FieldText(drive.Info.Vendor, sizeof drive.Info.Vendor) +
                     FieldText(drive.Info.ProdId, sizeof drive.Info.ProdId))
                        .left(26);
    SetStatusText(DriveCaption_);

    HCDROM handle = GetCDHandleOf(drive);
    if (handle == 0) {
        // All handles may be taken by a previous run's leftovers: free one and try once more,
        // but never the handle this window holds.
        for (HCDROM h = 1; h <= kMaxCDHandles; ++h) {
            // CloseCDHandle tells whether it closed a handle. The first handle freed ends the
            // search, whether or not the retry then succeeds.
            if (h != CDHandle_ && CloseCDHandle(h)) {
                handle = GetCDHandleOf(drive);
                break;
            }
        }
    }
    // Still zero after the retry, so the status says no drive was found.
    if (handle == 0)
        SetStatusText(GetMessageText(RES_NotFound_CDRom));
    return handle;
}

// A zero handle means there is no drive, and the drive is not asked.
bool TMainForm::HasAudioCD() const {
    return CDHandle_ != 0 && IsAudioCDDrive(CDHandle_);
}

QString TMainForm::GetDiscId() const {
    return CDHandle_ ? ::GetDiscId(CDHandle_) : QString();
}

// The reason the library gives for its last failure, to follow a status text.
static QString ReasonSuffix() {
    const QString reason = GetAspiLibErrorText();
    return reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + u')';
}

void TMainForm::LoadTrackList() {
    if (!CDHandle_)
        return;
    // Sets MSF addressing before reading the TOC; the loop below takes Addr[1] and Addr[2] as
    // minutes and seconds.
    ModifyCDParms(CDHandle_, CDP_MSF, 1);
    // Clearing first also stores the titles of the previously listed disc under its id.
    ClearTrackList();

    TTOC toc;
    std::memset(&toc, 0, sizeof toc);
    // A failed read counts as zero tracks, and the status then shows the library's reason.
    const int32_t count = ReadTOC(CDHandle_, &toc) == SS_COMP ? TocTrackCount(toc) : 0;
    if (count == 0) {
        SetStatusText(GetMessageText(RES_NotRead_Cd) + ReasonSuffix());
        return;
    }
    // Asked after the TOC read has refreshed the drive, so the id is that of the disc listed.
    const QString discId = GetDiscId();
    // The stored titles for this disc are loaded, then CD-Text is offered for them; the rows read
    // the result from AppOptions.DiscInfo.
    LoadDiscInfo(discId, toc.FirstTrack);
    TakeCDTextNames(CDHandle_, discId, toc.FirstTrack);

    QList<QTreeWidgetItem*> rows;
    // The current track's start, in minutes and seconds. Each length is the next entry's start
    // minus this one, with frames ignored.
    int m0 = toc.Tracks[0].Addr[1];
    int s0 = toc.Tracks[0].Addr[2];
    for (int32_t i = 0; i < count; ++i) {
        // An Enhanced CD's last audio track ends where the gap before the data session begins.
        TTOCTrack next = toc.Tracks[i + 1];
        // With a session gap, the end is recomputed in sectors. The sectors divided by a minute's
        // worth give the minutes, and the whole seconds modulo 60 give the seconds.
        if (const int32_t gap = GetSessionGap(CDHandle_, i + 1)) {
            const int32_t end = TocEntrySectors(next) - gap;
            next.Addr[1] = uint8_t(end / (60 * kCDSectorsPerSecond));
            next.Addr[2] = uint8_t(end / kCDSectorsPerSecond % 60);
        }
        // Example: the next track starts at 05:10 and this one at 03:50. That gives minutes 2 and
        // seconds -40, which borrows to 1 and 20 and is shown as 01:20.
        int minutes = next.Addr[1] - m0;
        int seconds = next.Addr[2] - s0;
        if (seconds < 0) {
            seconds += 60;
            --minutes;
        }
        // The next start is taken from the TOC entry itself, not from the gap-adjusted copy.
        m0 = toc.Tracks[i + 1].Addr[1];
        s0 = toc.Tracks[i + 1].Addr[2];

        // Track numbers count from the TOC's first track, while rows count from zero; on a disc
        // starting at track 2, row 0 is track 2.
        const int track = toc.FirstTrack + i;
        // This is a reference into the stored names by track number, so a default name set here is
        // also kept for this disc.
        QString& title = AppOptions.DiscInfo.TrackNames[size_t(track)];
        if (title.isEmpty())
            title = DefaultTrackName(track);

        auto* row = new QTreeWidgetItem;
        // Not editable in place: titles change only through the commands that call SetTrackTitle.
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                      Qt::ItemNeverHasChildren);
        row->setText(0, QString::number(track));
        row->setText(1, title);
        row->setText(2, TwoDigits(minutes) + u':' + TwoDigits(seconds));
        // The size column uses the same whole-second length as the length column.
        row->setText(3, SizeText(int64_t(minutes) * 60 + seconds));
        for (int c = 0; c < int(std::size(kColumns)); ++c)
            row->setTextAlignment(c, kColumns[c].Align);
        // A data track (mixed-mode or Enhanced CD) is listed but not ticked: ripped as audio it
        // would be noise.
        const bool data = (toc.Tracks[i].Adr & kTocDataTrack) != 0;
        row->setCheckState(0, data ? Qt::Unchecked : Qt::Checked);
        rows.append(row);
    }
    Ui_->ListView1->addTopLevelItems(rows);
    // The id is recorded only once the rows exist, so StoreDiscNames saves titles only for a disc
    // that was actually listed.
    ListDiscId_ = discId;
    UpdateActions();
    SetStatusText(DriveCaption_);
}

// ---- life cycle ----

void TMainForm::showEvent(QShowEvent* event) {
    // FormShow runs on the first show only; later shows do nothing.
    QMainWindow::showEvent(event);
    if (!Shown_) {
        Shown_ = true;
        FormShow();
    }
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // The activation steps run once: later activations (a dialog closing) must not bring the
    // hint back. They run after the event, since the hint is a modal window of its own.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && Shown_ && !Activated_) {
        Activated_ = true;
        QTimer::singleShot(0, this, &TMainForm::FormActivate);
    }
}

void TMainForm::FormShow() {
    // Opens and watches the first drive. A zero handle leaves the window without a drive, and
    // FormActivate then shows the hint.
    SetCDHandle(OpenDrive(0));
    if (CDHandle_) {
        if (HasAudioCD())
            LoadTrackList();
        else {
            // The reason is captured now, while the library's last error is the one from the drive
            // check, and is shown on activation.
            NoAudioCD_ = true;
            NoAudioCDReason_ = ReasonSuffix();
        }
        // The status now shows the drive caption; aStopExecute returns to this text when playback
        // ends.
        IdleStatusText_ = StatusText();
    }
    // The window speaks the user's language whether or not a drive was found, as the hint
    // and the status text do.
    SetLanguageTicks();
    if (NeedsTranslation())
        TranslateMainForm(AppOptions.Options.Lan);
}

void TMainForm::FormActivate() {
    if (!CDHandle_) {
        // The hint is modal; it runs after the activation event, through the zero-delay timer in
        // changeEvent.
        TfrmNoDeviceHint hint(this);
        hint.exec();
    }
    // The no-audio status replaces the drive caption and carries the reason captured at show time.
    if (NoAudioCD_)
        SetStatusText(GetMessageText(RES_Check_CDRom) + NoAudioCDReason_);
}

// The guard keeps the close steps to a single run even if close is requested again; closing is
// never refused.
void TMainForm::closeEvent(QCloseEvent* event) {
    if (!Closed_) {
        Closed_ = true;
        FormCloseQuery();
        FormClose();
    }
    event->accept();
}

void TMainForm::FormCloseQuery() {
    // An encoder child still running is ended; closing is always allowed.
    Mp3Encoder_->Kill();
    WmaEncoder_->Kill();
}

void TMainForm::FormClose() {
    // The watch is stopped and the titles are stored while the handle is still open.
    Watcher_.Watch(0);
    StoreDiscNames();

    if (CDHandle_ && !CloseCDHandle(CDHandle_))
        ShowError(GetMessageText(RES_Close_CD_Error));
    // Zeroed even when the close failed, so the destructor does not try again.
    CDHandle_ = 0;

    // Stopping also closes the player and restores the idle status text.
    if (IsPlaying_)
        aStopExecute();
    // Options are saved last, so they include the language chosen during the session.
    if (!SaveOptions())
        ReportSaveFailure(OptionsFilePath());
}

void TMainForm::StoreDiscNames() {
    if (ListDiscId_.isEmpty() || TrackCount() == 0)
        return;
    // Titles go under their track numbers, so a disc that starts at track 2 reads them back
    // in the same rows.
    TCDInfo& disc = AppOptions.DiscInfo;
    // The first and last track numbers come from the number column of the end rows; a row numbered
    // outside 1 to 100 keeps no title.
    const int first = Ui_->ListView1->topLevelItem(0)->text(0).toInt();
    const int last = Ui_->ListView1->topLevelItem(TrackCount() - 1)->text(0).toInt();
    for (int row = 0; row < TrackCount(); ++row) {
        const int track = Ui_->ListView1->topLevelItem(row)->text(0).toInt();
        if (track >= 1 && track <= 100)
            disc.TrackNames[size_t(track)] = TrackTitle(row);
    }
    disc.FirstTrack = first;
    disc.TrackNumber = last;
    if (!SaveDiscInfo(ListDiscId_))
        ReportSaveFailure(DiscInfoFilePath());
}

void TMainForm::ReportSaveFailure(const QString& path) {
    ShowError(path + GetMessageText(RES_File_Not_Saved));
}

// ---- language ----

void TMainForm::SetLanguageTicks() {
    // An item matches when its object name, past the first two characters, equals the option
    // ignoring case; with no match every item stays unticked.
    const QString& lan = AppOptions.Options.Lan;
    for (QAction* item : LanguageItems())
        item->setChecked(item->objectName().mid(2).compare(lan, Qt::CaseInsensitive) == 0);
}

void TMainForm::TranslateMainForm(const QString& language) {
    ApplyApplicationLanguage(language);
    // A Latin status text (a drive name) would otherwise keep to the left in a right-to-left
    // window: the panel keeps to the window's reading side.
    StatusPanel_->setAlignment(
        Qt::AlignAbsolute | Qt::AlignVCenter |
        (QGuiApplication::layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
    // The window title is kept across TranslateForm, so the product name and version stay in it.
    const QString caption = windowTitle();
    TranslateForm(this, language);
    setWindowTitle(caption);
}

void TMainForm::miEnglishClick(QAction* item) {
    // The language name is the object name past its first two characters, and its file must exist
    // before anything changes.
    const QString name = item->objectName().mid(2);
    const QString path = LanguageFilePath(name);
    if (!QFileInfo(path).isFile()) {
        QString text = path + QStringLiteral(" can not be found.");
        if (name == QStringLiteral("Other"))
            text += QStringLiteral("\n\n") + QString::fromLatin1(kOtherLanguageHint);
        Prompts().MessageBox(text, TMsgIcon::None, TMsgButtons::Ok);
        return;
    }
    // Only a found file changes the option and moves the single tick to this item.
    AppOptions.Options.Lan = name;
    for (QAction* other : LanguageItems())
        other->setChecked(false);
    item->setChecked(true);
    TranslateMainForm(name);
}

// ---- commands ----

void TMainForm::UpdateActions() {
    // Extract needs a ticked track, Play and rename need a selected row, Stop needs a running
    // player, Pause needs one that is not paused, and the CDDB query needs listed tracks.
    const Ui::MainForm& u = *Ui_;
    u.ActionExtract->setEnabled(HasCheckedTrack());
    const bool selected = SelectedRow() >= 0;
    u.aPlay->setEnabled(selected);
    u.aEditTrackName->setEnabled(selected);
    u.aStop->setEnabled(IsPlaying_);
    u.aPause->setEnabled(IsPlaying_ && !IsPaused_);
    u.aQueryCDDB->setEnabled(TrackCount() > 0);
}

void TMainForm::bRefreshClick() {
    if (HasAudioCD()) {
        LoadTrackList();
        // A leftover no-CD warning gives way to the drive caption once the tracks load.
        if (StatusText() == GetMessageText(RES_Check_CDRom))
            SetStatusText(DriveCaption_);
    } else {
        ClearTrackList();
        SetStatusText(GetMessageText(RES_Check_CDRom));
    }
}

// Each tick emits itemChanged, which re-evaluates the commands.
void TMainForm::ActionSelectAllExecute() {
    for (int row = 0; row < TrackCount(); ++row)
        SetTrackChecked(row, true);
}

void TMainForm::ActionNoSelectExecute() {
    for (int row = 0; row < TrackCount(); ++row)
        SetTrackChecked(row, false);
}

// An empty or missing folder gets an error that names it.
void TMainForm::Openoutputdirectory1Click() {
    const QString folder = AppOptions.CommonOptions.OutputFolder;
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    else
        ShowError(folder + u',' + GetMessageText(RES_Directory_Not_Exist));
}

void TMainForm::EjectMenuClick() {
    // The list follows through the disc watch, not from here.
    if (CDHandle_)
        EjectTray(CDHandle_);
}

void TMainForm::CloseCdRomMenuClick() {
    if (CDHandle_)
        CloseTray(CDHandle_);
}

void TMainForm::ActionExitExecute() {
    close();
}

// ---- CD playback ----

void TMainForm::OpenPlayer(int position) {
    PlayerInput_ = std::make_unique<TCDAudioIn>();
    PlayerInput_->SetCDHandle(CDHandle_);
    // The position is the 1-based list row, as aPlayExecute passes it.
    PlayerInput_->SetTrackPosition(position);
    MediaPlayer1 = std::make_unique<TAudioOut>();
    MediaPlayer1->SetInput(PlayerInput_.get());
    // The player's events come on its worker; the window takes them on its own thread, and
    // the pass number drops those of a player that has been closed since.
    const uint64_t pass = ++PlayerPass_;
    MediaPlayer1->OnDone = [this, pass](TComponent*) {
        QMetaObject::invokeMethod(
            this, [this, pass] { MediaPlayer1Notify(pass, true, {}); }, Qt::QueuedConnection);
    };
    MediaPlayer1->OnThreadException = [this, pass](TComponent*, const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        QMetaObject::invokeMethod(
            this, [this, pass, error] { MediaPlayer1Notify(pass, false, error); },
            Qt::QueuedConnection);
    };
    MediaPlayer1->Run();
}

void TMainForm::ClosePlayer() {
    // Raising the pass before the reset turns any notice the old player already queued into a
    // no-op.
    ++PlayerPass_;
    // The output goes first: its worker reads from the input until it is joined.
    MediaPlayer1.reset();
    PlayerInput_.reset();
    PlayingRow_ = -1;
}

void TMainForm::MediaPlayer1Notify(uint64_t pass, bool success, const QString& error) {
    // A notice from an older player, or one arriving after Stop, changes nothing. Otherwise the
    // end or the failure stops playback, and a failure's text replaces the idle status.
    if (pass != PlayerPass_ || !IsPlaying_)
        return;
    aStopExecute();
    if (!success)
        SetStatusText(error);
}

void TMainForm::aPlayExecute() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    // Judged by the commands as last enabled, as the menu showed them.
    const bool running = Ui_->aStop->isEnabled();
    const bool paused = running && !Ui_->aPause->isEnabled();
    // Without a paused player, any running one is closed and the selected row starts afresh, so
    // Play during playback restarts from the selection.
    IsPlaying_ = true;
    IsPaused_ = false;
    if (running && paused && MediaPlayer1) {
        // The paused track goes on, whichever row is selected now; the status names it.
        SetStatusText(GetMessageText(RES_Play) + TrackTitle(PlayingRow_));
        MediaPlayer1->Resume();
    } else {
        SetStatusText(GetMessageText(RES_Play) + TrackTitle(row));
        ClosePlayer();
        PlayingRow_ = row;
        // Track positions in the list, not the "No." captions, go to the player.
        OpenPlayer(row + 1);
    }
    UpdateActions();
}

void TMainForm::aStopExecute() {
    IsPlaying_ = false;
    IsPaused_ = false;
    ClosePlayer();
    SetStatusText(IdleStatusText_);
    UpdateActions();
}

// Pause disables itself through UpdateActions, which is how aPlayExecute later sees the player as
// paused.
void TMainForm::aPauseExecute() {
    IsPaused_ = true;
    if (MediaPlayer1)
        MediaPlayer1->Pause();
    UpdateActions();
}

// ---- small commands ----

void TMainForm::VolumeControlMenuClick() {
    // A graphical mixer found on the path is started detached and ends the search.
    if (const QString mixer = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
        !mixer.isEmpty()) {
        QProcess::startDetached(mixer, {});
        return;
    }
    // alsamixer needs a terminal: the desktop's own emulator.
    const QString alsamixer = QStandardPaths::findExecutable(QStringLiteral("alsamixer"));
    const QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (!alsamixer.isEmpty() && !terminal.isEmpty() &&
        QProcess::startDetached(terminal, {QStringLiteral("-e"), alsamixer}))
        return;
    // Reached when no mixer was found or the terminal could not be started.
    ShowInformation(GetMessageText(RES_No_Mixer));
}

void TMainForm::miRealOnePlayerClick() {
    // If the player is running, the user is asked first, and No leaves its history alone. The
    // message begins with the number of entries removed.
    if (IsProcessRunning(QStringLiteral("vlc")) &&
        !AskYesNo(GetMessageText(RES_RealOne_Window_Exist), TMsgIcon::Information, true))
        return;
    const int deleted = ClearVlcRecentMedia(VlcRecentMediaFile());
    ShowInformation(QString::number(deleted) + GetMessageText(RES_Clear_History));
}

void TMainForm::miWindowsMediaPlayerClick() {
    const int deleted = ClearDesktopRecentFiles(DesktopRecentFilesFile());
    ShowInformation(QString::number(deleted) + GetMessageText(RES_Clear_History));
}

// Cancel leaves the title unchanged. An accepted dialog never returns an empty title, since its OK
// is disabled while the field is empty.
void TMainForm::aEditTrackNameExecute() {
    const int row = SelectedRow();
    if (row < 0)
        return;
    TfrmEditTrackName form(this);
    form.SetTrackName(TrackTitle(row));
    if (form.exec() == QDialog::Accepted)
        SetTrackTitle(row, form.TrackName());
}

// An empty path means there is no help file for the language, and the error names the help folder.
void TMainForm::mnuHelpClick() {
    const QString path = HelpFilePath(AppOptions.Options.Lan);
    if (path.isEmpty()) {
        ShowError(ProgramFolder() + QStringLiteral("/help") + GetMessageText(RES_Help_Not_Found));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void TMainForm::mnuAboutClick() {
    TfrmAbout about(this);
    about.exec();
}

void TMainForm::miHomePageClick() {
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kHomePage)));
}

// ---- jobs ----

bool TMainForm::CheckOutputFolder() {
    // A missing folder gets a message, and the caller's job does not start.
    if (QFileInfo(AppOptions.CommonOptions.OutputFolder).isDir())
        return true;
    ShowInformation(GetMessageText(RES_Directory_Not_Exist) + GetMessageText(RES_Check_Output));
    return false;
}

void TMainForm::RunJob(ConversionKind kind, HCDROM cdHandle, const QStringList& items) {
    // Disc reports during the job are held and applied once it ends.
    THoldDiscChanges hold(*this);
    try {
        TRipForm form(this, kind, cdHandle, items, *Mp3Encoder_, *WmaEncoder_);
        // Exposed while the dialog runs, so a disc removal can stop an extraction.
        RunningJob_ = &form;
        form.exec();
        RunningJob_ = nullptr;
        // Nothing else says that the job is over: the status bar tells what it did.
        SetStatusText(form.Job().SummaryText());
    } catch (const std::exception& e) {
        RunningJob_ = nullptr;
        // Nothing may leave through the event loop; the WAV to OGG and WMA jobs say nothing.
        if (kind != ckWavToOgg && kind != ckWavToWma)
            ShowError(QString::fromStdString(e.what()));
    }
    // The ticks or the disc may have changed during the job.
    UpdateActions();
}

void TMainForm::ActionExtractExecute() {
    // The questions below keep the disc's state as it was until the job has ended.
    THoldDiscChanges hold(*this);
    if (CDHandle_ == 0) {
        ShowInformation(GetMessageText(RES_Get_CDHandle));
        return;
    }
    if (!HasCheckedTrack()) {
        ShowInformation(GetMessageText(RES_Select_Track));
        return;
    }
    const QString folder = AppOptions.CommonOptions.OutputFolder;
    if (!QFileInfo(folder).isDir()) {
        if (!AskYesNo(folder + u',' + GetMessageText(RES_Directory_Not_Exist) + u'\n' +
                      GetMessageText(RES_Create_Directory)))
            return;
        QString reason;
        if (!CreateFolderPath(folder, &reason)) {
            ShowError(GetMessageText(RES_Cannot_Create_Folder) + folder + QStringLiteral(": ") +
                      reason);
            return;
        }
    }
    // Playback is stopped before extraction reads the drive.
    if (Ui_->aStop->isEnabled())
        aStopExecute();
    const TCommonOptions& options = AppOptions.CommonOptions;
    // An enabled rip time limit of zero is refused.
    if (options.EnableRipTime && options.RipTime == 0) {
        ShowInformation(GetMessageText(RES_Select_0));
        return;
    }
    // The disc may have gone while a question was open: the drive and the ticks once more.
    ReleaseDiscChanges();
    // After the pending change is applied, the checks run again. The hold stays active, so later
    // reports wait until this function and RunJob's nested hold end.
    if (CDHandle_ == 0 || TrackCount() == 0 || !HasAudioCD()) {
        ShowInformation(GetMessageText(RES_Get_CDHandle));
        return;
    }
    if (!HasCheckedTrack()) {
        ShowInformation(GetMessageText(RES_Select_Track));
        return;
    }
    // Each item is the two-digit list position followed by the cleaned title; row 0 gives "01" and
    // then its title.
    QStringList items;
    for (int row = 0; row < TrackCount(); ++row)
        if (IsTrackChecked(row))
            items << TwoDigits(row + 1) + StripFileNameChars(TrackTitle(row));
    // Checked once more, after any folder creation above.
    if (CheckOutputFolder())
        RunJob(ckExtract, CDHandle_, items);
}

void TMainForm::aQueryCDDBExecute() {
    TTOC toc;
    std::memset(&toc, 0, sizeof toc);
    // A missing handle, a failed read and an empty TOC all give the same error.
    if (CDHandle_ == 0 || ReadTOC(CDHandle_, &toc) != SS_COMP || TocTrackCount(toc) == 0) {
        ShowError(GetMessageText(RES_ReadTocError));
        return;
    }
    // The dialog writes each title it receives straight into the list through SetTrackTitle, by
    // row.
    TfrmQueryCDDB form(this, toc.FirstTrack, toc.LastTrack, CDHandle_,
                       [this](int row, const QString& title) { SetTrackTitle(row, title); });
    form.exec();
}

void TMainForm::ConvertFiles(ConversionKind kind) {
    THoldDiscChanges hold(*this);
    // The MP3 to WAV job picks MP3 files; every other conversion picks WAV files.
    const QString filter = kind == ckMp3ToWav
                               ? QStringLiteral("MP3 file(*.mp3) (*.mp3);; Any file(*.*) (*)")
                               : QStringLiteral("Sound file(*.wav) (*.wav);; Any file(*.*) (*)");
    const QStringList files = Prompts().OpenFiles(QString(), filter, QString(), true);
    // File jobs pass drive handle zero; cancelling the file dialog starts nothing.
    if (!files.isEmpty() && CheckOutputFolder())
        RunJob(kind, 0, files);
}

void TMainForm::ActionWavToMp3Execute() {
    ConvertFiles(ckWavToMp3);
}

void TMainForm::mnuMp3ToWavClick() {
    ConvertFiles(ckMp3ToWav);
}

void TMainForm::miWAVtoOGGClick() {
    ConvertFiles(ckWavToOgg);
}

void TMainForm::miWAVtoWMAClick() {
    ConvertFiles(ckWavToWma);
}

void TMainForm::ActionOptionSetExecute() {
    TOptionSetForm form(this);
    form.exec();
    UpdateActions();
}

void TMainForm::miWAVtoWAVClick() {
    TfrmResample form(this);
    form.exec();
}

void TMainForm::miOGGPlayerClick() {
    // The player needs the Vorbis libraries: without them it does not open, and says nothing.
    try {
        TfrmOggPlayer form(this);
        form.exec();
    } catch (const std::exception&) {
    }
}

// Commands whose windows arrive with their own parts of the program.
void TMainForm::ActionRecordExecute() {
    // The record dialog hands back a WAV file, which is encoded to MP3 through RunJob, so disc
    // changes are held during that job as well.
    TfrmRecord form(
        this, [this](const QString& wavFile) { RunJob(ckWavToMp3Beside, CDHandle_, {wavFile}); });
    form.exec();
}
void TMainForm::aID3EditExecute() {
    TfrmID3Edit form(this);
    form.exec();
}
