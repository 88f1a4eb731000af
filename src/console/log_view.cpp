// SPDX-License-Identifier: MIT
#include "console/log_view.h"

#include "console/main_controls.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velmaro {

using namespace main_controls;

QString CountText(std::int64_t n)
{
    // A fixed US English locale gives the same digit grouping whatever the system locale: 1234567
    // becomes "1,234,567".
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(static_cast<qlonglong>(n));
}

// Puts a CR before each LF, and the reserve allows for about one line end every 16 characters. The
// text flush hands over has no CR left, so "a\nb" becomes "a\r\nb".
std::string WithCrLf(std::string_view lines)
{
    std::string bytes;
    bytes.reserve(lines.size() + lines.size() / 16);
    for (char c : lines) {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }
    return bytes;
}

namespace {

QString Lines(std::int64_t n)
{
    return CountText(n) + (n == 1 ? " earlier line" : " earlier lines");
}

// The first line of a log whose older lines are not shown.
QString HeaderLine(std::int64_t onDisk, std::int64_t dropped, const QString &error, int kept)
{
    // There are three cases: lines only spilled to disk, lines only dropped because no file could
    // be made (then kept, the line limit, is named), or some of each. For example, onDisk 1 and
    // dropped 0 gives "[1 earlier line is on disk; Save Log writes them all]".
    if (dropped == 0) {
        return "[" + Lines(onDisk) + (onDisk == 1 ? " is" : " are")
            + " on disk; Save Log writes them all]";
    }
    const QString why = "the file for older lines could not be written (" + error + ")";
    if (onDisk == 0) {
        return "[" + Lines(dropped) + " dropped: " + why + "; the log keeps the last "
            + CountText(kept) + " lines]";
    }
    return "[" + Lines(onDisk) + (onDisk == 1 ? " is" : " are") + " on disk, " + CountText(dropped)
        + " after them dropped: " + why + "]";
}

// Where the lines on disk end and the dropped ones were, in a saved or copied log.
std::string DroppedMark(std::int64_t dropped, const QString &error)
{
    return "[" + CountText(dropped).toStdString() + (dropped == 1 ? " line" : " lines")
        + " dropped here: the file for older lines could not be written (" + error.toStdString()
        + ")]\n";
}

std::string Latin1(const QString &text)
{
    QString plain = text;
    // The document reports line breaks as paragraph or line separators, and both become LF. The
    // log's text was inserted with fromLatin1, so its characters fit Latin-1.
    plain.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    const QByteArray bytes = plain.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Copying takes the log's own characters (a no-break space stays one), and a selection from the
// first line takes the lines on disk too.
class LogEdit : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;
    // LogView sets this in its constructor, and createMimeDataFromSelection calls it for every
    // copy or drag.
    std::function<QString(const QTextCursor &)> selectionText;

protected:
    QMimeData *createMimeDataFromSelection() const override
    {
        // Only plain text is offered, so a copy carries the log's own characters and no rich text.
        auto *data = new QMimeData;
        data->setText(selectionText(textCursor()));
        return data;
    }
};

// One MiB: the size in which the spill file is read back and in which writeShown hands shown lines
// to its writer.
constexpr qint64 kSpillPiece = 1 << 20;

} // namespace

// Unbuffered: a write that fails leaves nothing waiting, so the file can be cut back to whole
// lines.
class SpillFile : public QTemporaryFile
{
public:
    using QTemporaryFile::QTemporaryFile;
    bool openUnbuffered() { return open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};

namespace { } // namespace

// The text box is read-only and keeps no undo history, so appended traffic builds up no undo
// stack. The event filter on it and on the find box handles End, Enter and Esc.
LogView::LogView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kLogView);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto *edit = new LogEdit(this);
    edit->selectionText = [this](const QTextCursor &c) { return selectionText(c); };
    edit_ = edit;
    edit_->setObjectName(kLogBox);
    edit_->setAccessibleName("Traffic log");
    edit_->setReadOnly(true);
    edit_->setUndoRedoEnabled(false);
    edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono("Monospace");
    mono.setStyleHint(QFont::TypeWriter);
    edit_->setFont(mono);
    edit_->installEventFilter(this);
    column->addWidget(edit_, 1);

    // Scrolled up, the log stays put; this says what came meanwhile and brings the end back.
    indicator_ = new QPushButton(this);
    indicator_->setObjectName(kNewLinesButton);
    indicator_->setAccessibleName("New lines - End to follow");
    indicator_->setCursor(Qt::PointingHandCursor);
    indicator_->hide();
    // Under the log's text at its right edge, not over it: no line is hidden behind it.
    column->addWidget(indicator_, 0, Qt::AlignRight);
    connect(indicator_, &QPushButton::clicked, this, &LogView::scrollToEnd);
    // Scrolling back to the bottom by any means clears the unread count. Any scroll changes the
    // lines in view, so the find marks are redone.
    connect(edit_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (following() && unread_ > 0) {
            unread_ = 0;
            indicator_->hide();
        }
        highlightVisibleMatches();
    });

    findBar_ = new QWidget(this);
    findBar_->setObjectName(kFindBar);
    findBar_->setAccessibleName("Find in the log");
    auto *row = new QHBoxLayout(findBar_);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel("&Find:", findBar_);
    findText_ = new QLineEdit(findBar_);
    findText_->setObjectName(kFindBox);
    findText_->setAccessibleName("Find text");
    label->setBuddy(findText_);
    auto *previous = new QToolButton(findBar_);
    previous->setObjectName(kFindPreviousButton);
    previous->setText("Previous");
    previous->setToolTip("Previous match (Shift+Enter)");
    auto *next = new QToolButton(findBar_);
    next->setObjectName(kFindNextButton);
    next->setText("Next");
    next->setToolTip("Next match (Enter)");
    matchCase_ = new QCheckBox("Match &case", findBar_);
    matchCase_->setObjectName(kMatchCaseCheck);
    findResult_ = new QLabel(findBar_);
    findResult_->setObjectName(kFindResultLabel);
    auto *close = new QToolButton(findBar_);
    close->setObjectName(kFindCloseButton);
    close->setText("Close");
    close->setToolTip("Close the find bar (Esc)");
    row->addWidget(label);
    row->addWidget(findText_, 1);
    row->addWidget(previous);
    row->addWidget(next);
    row->addWidget(matchCase_);
    row->addWidget(findResult_);
    row->addWidget(close);
    findBar_->hide();
    column->addWidget(findBar_);
    findText_->installEventFilter(this);

    connect(next, &QToolButton::clicked, this, [this] { findNext(false); });
    connect(previous, &QToolButton::clicked, this, [this] { findNext(true); });
    connect(close, &QToolButton::clicked, this, [this] {
        findBar_->hide();
        highlightVisibleMatches();
        edit_->setFocus();
    });
    // Editing the search text clears the last "Not found" and re-marks the matches in view.
    connect(findText_, &QLineEdit::textChanged, this, [this] {
        findResult_->clear();
        highlightVisibleMatches();
    });
    connect(matchCase_, &QCheckBox::toggled, this, [this] { highlightVisibleMatches(); });
}

LogView::~LogView() = default;

// Under glibc, allocations of 256 KiB or more come from mmap and go back to the system when freed.
// Elsewhere this does nothing.
void KeepLargeBuffersOutOfTheHeap()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

// Appends made in one event-loop turn collect in pending_ and are inserted by a single queued
// flush. Ten appends before the loop runs cost one insertion.
void LogView::append(std::string_view bytes)
{
    pending_ += bytes;
    if (!flushQueued_) {
        flushQueued_ = true;
        QTimer::singleShot(0, this, [this] { flush(); });
    }
}

void LogView::flush()
{
    flushQueued_ = false;
    if (pending_.empty())
        return;
    std::string text;
    text.reserve(pending_.size());
    std::size_t i = 0;
    // A CR LF split between two flushes: the CR already became a line end, so the LF at the start
    // of this batch is skipped. "a\r" then "\nb" gives "a\n" then "b".
    if (lastEndedWithCr_ && pending_[0] == '\n')
        i = 1;
    for (; i < pending_.size(); ++i) {
        const char c = pending_[i];
        // CR LF and a lone CR both become one LF.
        if (c == '\r') {
            text += '\n';
            if (i + 1 < pending_.size() && pending_[i + 1] == '\n')
                ++i;
        } else {
            text += c;
        }
    }
    // pending_ is known to be non-empty here, so back() is valid.
    lastEndedWithCr_ = pending_.back() == '\r';
    pending_.clear();
    if (text.empty())
        return;

    // Recording gets the text before any trimming, so the file also holds lines that go straight
    // to the spill file.
    if (record_.isOpen())
        record(text);
    // Only complete lines are counted; a trailing part without a line end is not.
    const std::int64_t lines = std::count(text.begin(), text.end(), '\n');
    const bool follow = following();
    // Scrolled up, the line at the top of the view stays there while older lines go.
    QTextCursor top;
    if (!follow) {
        top = edit_->cursorForPosition(QPoint(0, 0));
        top.movePosition(QTextCursor::StartOfBlock);
    }
    // A load is not trimmed, and load() then counts its lines as allowance_. With a limit of 1000
    // and a 5000-line file, the log keeps up to 6000 lines.
    if (maxLines_ > 0 && !loading_)
        trimTo(maxLines_ + allowance_, text, lines);
    // A change of its own: one that spans the document would lay out every line again.
    QTextCursor cursor(edit_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    if (follow) {
        scrollToEnd();
    } else {
        // In a plain text edit the vertical scroll bar counts lines, so the saved top block's line
        // number puts the same line back at the top.
        edit_->verticalScrollBar()->setValue(top.block().firstLineNumber());
        unread_ += lines;
        showUnread();
    }
    highlightVisibleMatches();
}

QString LogView::text()
{
    // Appends still queued are inserted first, so the text includes them.
    flush();
    QString text = edit_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    return text;
}

bool LogView::writeShown(const std::function<bool(std::string_view)> &write)
{
    flush();
    // Line by line, in pieces, so a long log is never copied whole.
    std::string piece;
    QTextBlock block = edit_->document()->firstBlock();
    // The header line stands for the older lines, so it is not written as text.
    if (header_)
        block = block.next();
    for (; block.isValid(); block = block.next()) {
        piece += Latin1(block.text());
        // Blocks are joined with LF and none follows the last block. A log ending in a line end
        // has an empty last block, so its output still ends with LF.
        if (block.next().isValid())
            piece += '\n';
        if (piece.size() >= static_cast<std::size_t>(kSpillPiece)) {
            if (!write(piece))
                return false;
            piece.clear();
        }
    }
    return piece.empty() || write(piece);
}

// Streams the spill file from its start in 1 MiB pieces, then a mark for any dropped lines.
// Afterwards the position goes back to the end so putAway keeps appending there. An empty read or
// a failed write returns false.
bool LogView::writeOlder(const std::function<bool(std::string_view)> &write)
{
    if (spill_) {
        const qint64 end = spill_->size();
        bool read = spill_->seek(0);
        for (qint64 at = 0; read && at < end;) {
            const QByteArray piece = spill_->read(std::min(kSpillPiece, end - at));
            read = !piece.isEmpty();
            at += piece.size();
            if (read && !write(std::string_view(piece.constData(), piece.size()))) {
                spill_->seek(end);
                return false;
            }
        }
        if (!spill_->seek(end) || !read)
            return false;
    }
    return dropped_ == 0 || write(DroppedMark(dropped_, spillError_));
}

bool LogView::writeSession(const std::function<bool(std::string_view)> &write)
{
    flush();
    // The older lines come first, then those shown: the whole session in order.
    return writeOlder(write) && writeShown(write);
}

QString LogView::selectionText(const QTextCursor &selection)
{
    const QString selected = selection.selectedText();
    // Only a selection that starts at the header swaps the header for the lines it stands for.
    // Other selections keep their text with line breaks made LF.
    if (!header_ || selection.selectionStart() != 0)
        return QString::fromLatin1(Latin1(selected));
    // From the first line: the lines it stands for, then the rest of the selection.
    std::string text;
    writeOlder([&text](std::string_view piece) {
        text += piece;
        return true;
    });
    // The header ends at the first separator, and what follows it is the selection's shown part. A
    // selection inside the header alone yields just the older lines.
    const qsizetype firstEnd = selected.indexOf(QChar::ParagraphSeparator);
    if (firstEnd >= 0)
        text += Latin1(selected.mid(firstEnd + 1));
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

void LogView::clear()
{
    pending_.clear();
    lastEndedWithCr_ = false;
    // Dropping the spill file discards the older lines. The line limit and any recording stay as
    // they are.
    spill_.reset();
    spillError_.clear();
    spilled_ = 0;
    dropped_ = 0;
    allowance_ = 0;
    header_ = false;
    unread_ = 0;
    indicator_->hide();
    edit_->clear();
}

void LogView::load(std::string_view bytes)
{
    clear();
    loading_ = true;
    append(bytes);
    flush();
    loading_ = false;
    // The loaded lines are taken as extra room, so the limit applies only to lines appended
    // afterwards.
    allowance_ = shownLines();
}

void LogView::setMaxLines(int lines)
{
    // A negative limit counts as 0, which means no limit. Lowering the limit trims at once, with
    // no incoming text, and keeps the view where flush would.
    maxLines_ = std::max(lines, 0);
    if (maxLines_ == 0)
        return;
    const bool follow = following();
    QTextCursor top = edit_->cursorForPosition(QPoint(0, 0));
    top.movePosition(QTextCursor::StartOfBlock);
    std::string none;
    trimTo(maxLines_ + allowance_, none, 0);
    if (follow)
        scrollToEnd();
    else
        edit_->verticalScrollBar()->setValue(top.block().firstLineNumber());
}

bool LogView::following() const
{
    const QScrollBar *bar = edit_->verticalScrollBar();
    // An empty log, or one with no scroll range, has value and maximum both 0, so it counts as
    // following.
    return bar->value() >= bar->maximum();
}

void LogView::scrollToEnd()
{
    QScrollBar *bar = edit_->verticalScrollBar();
    bar->setValue(bar->maximum());
    unread_ = 0;
    indicator_->hide();
}

std::int64_t LogView::shownLines() const
{
    const QTextDocument *doc = edit_->document();
    // A log that ends with a line end has an empty last block: no line of its own.
    return doc->blockCount() - (header_ ? 1 : 0) - (doc->lastBlock().length() <= 1 ? 1 : 0);
}

void LogView::putAway(std::string_view lines, std::int64_t count)
{
    // The spill file is created on first need, and only while no error has been recorded: once
    // opening fails, it is not tried again until clear().
    if (spillError_.isEmpty() && !spill_) {
        QString folder = spillFolder_;
        if (folder.isEmpty()) {
            folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
            if (folder.isEmpty() || !QDir().mkpath(folder))
                folder = QDir::tempPath();
        }
        // Folder order: spillFolder_ if set, else the cache location when it exists or can be
        // made, else the system temp folder.
        spill_ = std::make_unique<SpillFile>(folder + "/velmaro-log-XXXXXX.txt");
        if (spill_->openUnbuffered()) {
            // Unlinked at once where the system allows it: the file goes with the program, even
            // one that is killed.
            if (QFile::remove(spill_->fileName()))
                spill_->setAutoRemove(false);
        } else {
            spillError_ = spill_->errorString();
            spill_.reset();
        }
    }
    if (spill_) {
        const qint64 before = spill_->size();
        const auto size = static_cast<qint64>(lines.size());
        // Only a complete write counts the lines as spilled.
        if (spill_->write(lines.data(), size) == size) {
            spilled_ += count;
            return;
        }
        // From now on older lines are counted, not kept; what is on disk stays whole.
        spillError_ = spill_->errorString();
        // A partial write is cut back to the earlier size, so the file holds only whole lines, and
        // these lines count as dropped.
        spill_->resize(before);
        spill_->seek(before);
    }
    dropped_ += count;
}

void LogView::removeOldest(std::int64_t count)
{
    if (count <= 0)
        return;
    QTextCursor cut(edit_->document());
    cut.movePosition(QTextCursor::Start);
    if (header_)
        cut.movePosition(QTextCursor::NextBlock);
    // NextBlock with KeepAnchor selects count lines with their line ends. For count 2 on
    // "a\nb\nc", the text "a\nb\n" goes away. If fewer lines are left, the selection runs to the
    // end.
    if (!cut.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(count)))
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    putAway(Latin1(cut.selectedText()), count);
    cut.removeSelectedText();
}

void LogView::showHeader()
{
    if (spilled_ == 0 && dropped_ == 0)
        return;
    // The kept count shown is maxLines_, without the allowance from a load.
    const QString line = HeaderLine(spilled_, dropped_, spillError_, maxLines_);
    QTextCursor cursor(edit_->document());
    cursor.movePosition(QTextCursor::Start);
    // An existing header is rewritten in place, and otherwise it is inserted as a new first block.
    if (header_) {
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.insertText(line);
    } else {
        cursor.insertText(line);
        cursor.insertBlock();
        header_ = true;
    }
}

void LogView::trimTo(std::int64_t keep, std::string &incoming, std::int64_t lines)
{
    const std::int64_t shown = shownLines();
    // For example, with 200 lines shown, keep 1000 and 1500 incoming, excess is 700: all 200 shown
    // go, then the first 500 incoming lines go straight to putAway, and 1000 are inserted.
    const std::int64_t excess = shown + lines - keep;
    if (excess <= 0)
        return;
    // The oldest lines shown go first, then as many of the incoming ones as would not stay. The
    // lines that go and the first line are one change at the top.
    QTextCursor change(edit_->document());
    // The removal and the header edit make one document change, so the document does not lay
    // itself out twice.
    change.beginEditBlock();
    removeOldest(std::min(excess, shown));
    // early is lines minus keep, never more than the incoming lines, so each find below locates a
    // line end.
    if (const std::int64_t early = excess - std::min(excess, shown); early > 0) {
        std::size_t from = 0;
        for (std::int64_t skip = early; skip > 0; --skip)
            from = incoming.find('\n', from) + 1;
        putAway(std::string_view(incoming).substr(0, from), early);
        incoming.erase(0, from);
    }
    showHeader();
    change.endEditBlock();
}

void LogView::showUnread()
{
    if (unread_ <= 0)
        return;
    const QString text
        = CountText(unread_) + (unread_ == 1 ? " new line" : " new lines") + " - End to follow";
    indicator_->setText(text);
    indicator_->setAccessibleName(text); // spoken with its count
    indicator_->show();
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new size shows different lines, so the marks are redone for them.
    highlightVisibleMatches();
}

void LogView::showFindBar()
{
    findBar_->show();
    findText_->setFocus();
    findText_->selectAll();
    highlightVisibleMatches();
}

bool LogView::findNext(bool backward)
{
    // Queued appends are inserted first so they can be found. An empty search returns false with
    // no message.
    flush();
    const QString wanted = findText_->text();
    if (wanted.isEmpty())
        return false;
    QTextDocument::FindFlags flags;
    if (backward)
        flags |= QTextDocument::FindBackward;
    if (matchCase_->isChecked())
        flags |= QTextDocument::FindCaseSensitively;
    QTextDocument *doc = edit_->document();
    // From the match found last while it is in view; else from what is in view: its first line
    // forward, its last line backward (the text cursor may be far from what one reads).
    QTextCursor from = edit_->textCursor();
    const QRect view = edit_->viewport()->rect();
    QTextCursor top = edit_->cursorForPosition(view.topLeft());
    QTextCursor bottom = edit_->cursorForPosition(view.bottomRight());
    // A selection that has scrolled out of view no longer counts as the last match.
    if (!from.hasSelection() || from.blockNumber() < top.blockNumber()
        || from.blockNumber() > bottom.blockNumber()) {
        if (backward) {
            bottom.movePosition(QTextCursor::EndOfBlock);
            from = bottom;
        } else {
            top.movePosition(QTextCursor::StartOfBlock);
            from = top;
        }
    }
    QTextCursor found = doc->find(wanted, from, flags);
    // Searching again from the document's start (or from its end when going backward) wraps
    // around. Found nowhere, it shows "Not found".
    if (found.isNull()) { // wrap around
        QTextCursor edge(doc);
        if (backward)
            edge.movePosition(QTextCursor::End);
        found = doc->find(wanted, edge, flags);
    }
    if (found.isNull()) {
        findResult_->setText("Not found");
        dropStaleMatch();
        return false;
    }
    findResult_->clear();
    edit_->setTextCursor(found);
    edit_->ensureCursorVisible();
    highlightVisibleMatches();
    return true;
}

void LogView::dropStaleMatch()
{
    // Nothing found: the match found before is no longer marked, and the log stays where it is.
    QTextCursor c = edit_->textCursor();
    if (!c.hasSelection())
        return;
    // setTextCursor scrolls to the cursor, so both scroll positions are saved and put back after
    // the selection is cleared.
    const int vertical = edit_->verticalScrollBar()->value();
    const int horizontal = edit_->horizontalScrollBar()->value();
    c.clearSelection();
    edit_->setTextCursor(c);
    edit_->verticalScrollBar()->setValue(vertical);
    edit_->horizontalScrollBar()->setValue(horizontal);
}

void LogView::highlightVisibleMatches()
{
    // Every match in view is marked; only the lines on screen are searched, so a long log and
    // fast traffic cost no more than a screenful.
    QList<QTextEdit::ExtraSelection> marks;
    const QString wanted = findText_->text();
    if (findBar_->isVisible() && !wanted.isEmpty()) {
        const Qt::CaseSensitivity cs
            = matchCase_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
        QTextCharFormat format;
        format.setBackground(QColor(255, 226, 80));
        format.setForeground(Qt::black);
        const QRect view = edit_->viewport()->rect();
        // Only the blocks from the top to the bottom of the viewport are searched.
        QTextBlock block = edit_->cursorForPosition(view.topLeft()).block();
        const int last = edit_->cursorForPosition(view.bottomRight()).blockNumber();
        for (; block.isValid() && block.blockNumber() <= last; block = block.next()) {
            const QString line = block.text();
            for (qsizetype at = line.indexOf(wanted, 0, cs); at >= 0;
                 at = line.indexOf(wanted, at + wanted.size(), cs)) {
                QTextEdit::ExtraSelection mark;
                mark.format = format;
                mark.cursor = QTextCursor(block);
                mark.cursor.setPosition(block.position() + static_cast<int>(at));
                mark.cursor.setPosition(block.position() + static_cast<int>(at + wanted.size()),
                    QTextCursor::KeepAnchor);
                marks.append(mark);
            }
        }
    }
    // Setting happens only when there are marks to show or old ones to clear; with neither, the
    // text box is left alone.
    if (!marks.isEmpty() || !edit_->extraSelections().isEmpty())
        edit_->setExtraSelections(marks);
}

bool LogView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool shift = key->modifiers() & Qt::ShiftModifier;
    // End without Shift jumps to the end and clears the unread count. Shift+End is left to the
    // text box to extend the selection.
    if (watched == edit_ && key->key() == Qt::Key_End && !shift) {
        scrollToEnd();
        return true;
    }
    if (watched == findText_) {
        // Enter finds the next match and Shift+Enter the previous one.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findNext(shift);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            findBar_->hide();
            highlightVisibleMatches();
            edit_->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString LogView::startRecording(const QString &path)
{
    stopRecording();
    record_.setFileName(path);
    // Any earlier recording is closed first and the file is truncated. The result is the error
    // text, or empty on success.
    if (!record_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return record_.errorString();
    return {};
}

void LogView::stopRecording()
{
    if (record_.isOpen())
        record_.close();
}

void LogView::record(const std::string &lines)
{
    const std::string bytes = WithCrLf(lines);
    // Handed to the system at once: what the log showed is in the file even if the program
    // ends abruptly.
    if (record_.write(bytes.data(), static_cast<qint64>(bytes.size()))
            != static_cast<qint64>(bytes.size())
        || !record_.flush()) {
        const QString error = record_.errorString(), path = record_.fileName();
        // After a failure the file is closed, so flush stops recording, and recordingFailed is
        // emitted once with the path and the reason.
        record_.close();
        emit recordingFailed(path, error);
    }
}

} // namespace velmaro
