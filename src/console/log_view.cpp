// SPDX-License-Identifier: MIT
#include "console/log_view.h"

#include "console/main_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmaro {

using namespace main_controls;

QString CountText(std::int64_t n)
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(static_cast<qlonglong>(n));
}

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

QString DroppedLine(std::int64_t dropped, int kept)
{
    return "[" + CountText(dropped) + (dropped == 1 ? " earlier line" : " earlier lines")
        + " dropped: the log keeps the last " + CountText(kept) + " lines]";
}

} // namespace

LogView::LogView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(kLogView);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    edit_ = new QPlainTextEdit(this);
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
    indicator_->setAccessibleName("New lines below: go to the end");
    indicator_->setCursor(Qt::PointingHandCursor);
    indicator_->hide();
    connect(indicator_, &QPushButton::clicked, this, &LogView::scrollToEnd);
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
    connect(findText_, &QLineEdit::textChanged, this, [this] {
        findResult_->clear();
        highlightVisibleMatches();
    });
    connect(matchCase_, &QCheckBox::toggled, this, [this] { highlightVisibleMatches(); });
}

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
    if (lastEndedWithCr_ && pending_[0] == '\n')
        i = 1;
    for (; i < pending_.size(); ++i) {
        const char c = pending_[i];
        if (c == '\r') {
            text += '\n';
            if (i + 1 < pending_.size() && pending_[i + 1] == '\n')
                ++i;
        } else {
            text += c;
        }
    }
    lastEndedWithCr_ = pending_.back() == '\r';
    pending_.clear();
    if (text.empty())
        return;

    if (record_.isOpen())
        record(text);
    const std::int64_t lines = std::count(text.begin(), text.end(), '\n');
    // More lines than the log keeps in one go: those that would go at once are not shown.
    std::size_t from = 0;
    if (maxLines_ > 0 && lines > maxLines_) {
        for (std::int64_t skip = lines - maxLines_; skip > 0; --skip)
            from = text.find('\n', from) + 1;
        cutBeforeShowing_ += lines - maxLines_;
    }

    const bool follow = following();
    QTextCursor cursor(edit_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(
        QString::fromLatin1(text.data() + from, static_cast<qsizetype>(text.size() - from)));
    trim();
    if (follow) {
        scrollToEnd();
    } else {
        unread_ += lines;
        showUnread();
    }
    highlightVisibleMatches();
}

QString LogView::text()
{
    flush();
    QString text = edit_->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    return text;
}

void LogView::clear()
{
    pending_.clear();
    lastEndedWithCr_ = false;
    dropped_ = 0;
    cutBeforeShowing_ = 0;
    dropLine_ = false;
    unread_ = 0;
    indicator_->hide();
    edit_->clear();
}

void LogView::setMaxLines(int lines)
{
    maxLines_ = std::max(lines, 0);
    trim();
}

bool LogView::following() const
{
    const QScrollBar *bar = edit_->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void LogView::scrollToEnd()
{
    QScrollBar *bar = edit_->verticalScrollBar();
    bar->setValue(bar->maximum());
    unread_ = 0;
    indicator_->hide();
}

void LogView::trim()
{
    if (maxLines_ <= 0)
        return;
    QTextDocument *doc = edit_->document();
    const int header = dropLine_ ? 1 : 0;
    // A log that ends with a line end has an empty last block: no line of its own.
    const int lines = doc->blockCount() - header - (doc->lastBlock().length() <= 1 ? 1 : 0);
    const int excess = std::max(lines - maxLines_, 0);
    if (excess == 0 && cutBeforeShowing_ == 0)
        return;

    // The line at the top of the view stays there while the lines above it go.
    const bool follow = following();
    QTextCursor top = edit_->cursorForPosition(QPoint(0, 0));
    top.movePosition(QTextCursor::StartOfBlock);

    QTextCursor cut(doc);
    cut.beginEditBlock();
    cut.movePosition(QTextCursor::Start);
    if (header)
        cut.movePosition(QTextCursor::NextBlock);
    if (excess > 0) {
        cut.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, excess);
        cut.removeSelectedText();
    }
    dropped_ += excess + cutBeforeShowing_;
    cutBeforeShowing_ = 0;
    cut.movePosition(QTextCursor::Start);
    if (header) {
        cut.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cut.insertText(DroppedLine(dropped_, maxLines_));
    } else {
        cut.insertText(DroppedLine(dropped_, maxLines_));
        cut.insertBlock();
        dropLine_ = true;
    }
    cut.endEditBlock();

    if (!follow)
        edit_->verticalScrollBar()->setValue(top.block().firstLineNumber());
}

void LogView::showUnread()
{
    if (unread_ <= 0)
        return;
    indicator_->setText(
        CountText(unread_) + (unread_ == 1 ? " new line" : " new lines") + " - End to follow");
    indicator_->adjustSize();
    placeIndicator();
    indicator_->show();
    indicator_->raise();
}

void LogView::placeIndicator()
{
    const QRect area = edit_->geometry();
    const int margin
        = 6 + (edit_->verticalScrollBar()->isVisible() ? edit_->verticalScrollBar()->width() : 0);
    indicator_->move(
        area.right() - indicator_->width() - margin, area.bottom() - indicator_->height() - 6);
}

void LogView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeIndicator();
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
    QTextCursor found = doc->find(wanted, edit_->textCursor(), flags);
    if (found.isNull()) { // wrap around
        QTextCursor from(doc);
        if (backward)
            from.movePosition(QTextCursor::End);
        found = doc->find(wanted, from, flags);
    }
    if (found.isNull()) {
        findResult_->setText("Not found");
        return false;
    }
    findResult_->clear();
    edit_->setTextCursor(found);
    edit_->ensureCursorVisible();
    highlightVisibleMatches();
    return true;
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
    if (!marks.isEmpty() || !edit_->extraSelections().isEmpty())
        edit_->setExtraSelections(marks);
}

bool LogView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool shift = key->modifiers() & Qt::ShiftModifier;
    if (watched == edit_ && key->key() == Qt::Key_End && !shift) {
        scrollToEnd();
        return true;
    }
    if (watched == findText_) {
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
        record_.close();
        emit recordingFailed(path, error);
    }
}

} // namespace velmaro
