// CListCtrlEx: the report-style list of the settings pages turned into a small table editor.
// A cell is edited in place (CListCellEdit), chosen from a drop-down list, or filled from a file
// or folder dialog, by the kind of its column. Rows are appended by double-clicking just below
// the last row or by tabbing past the last cell, and removed with the Delete key.
//
// The in-place editor tells the list's parent about every change with an LVN_ENDLABELEDITW
// notification whose hwndFrom is the list; the parent's framework window reflects it back to the
// list, which writes the text into the cell. Everything here runs on the GUI thread.
#pragma once

#include "fw_controls.h"
#include "fw_string.h"

class CLang;

class CListCtrlEx : public CListCtrl {
public:
    // Column kinds.
    static constexpr int kPathColumn = 0;    // pop-up menu of choices, each opening a dialog
    static constexpr int kChoiceColumn = 1;  // drop-down list of choices
    static constexpr int kPlainColumn = 2;   // in-place edit
    static constexpr int kMaxColumns = 255;

    static constexpr UINT kChoiceListId = 1500;
    static constexpr UINT kCellEditId = 32890;
    static constexpr UINT kFirstPathCommand = 9002;  // file-open dialog; later ids browse folders
    static constexpr UINT kLastPathCommand = 9102;

    CListCtrlEx();

    // The catalogue whose text 135 names the columns that a slow second click edits.
    void SetLang(const CLang* lang) { m_lang = lang; }

    // choices: items each followed by '|', e.g. "YES|NO|". False for a column above 254.
    bool SetColumnType(int column, int kind, const wchar_t* choices);
    int GetColumnKind(int column) const;

    // Opens the in-place editor on a cell; the editor, or nullptr.
    class CListCellEdit* EditCell(int row, int column);
    // The row under point (client coordinates), with its column in *column; -1 for none.
    int HitTestEx(POINT point, int* column) const;
    // Edits the cell after the one being edited (Tab), appending a row past the last one.
    void MoveToNextCell();
    // The cell that keyboard navigation goes to: a choice cell opens its drop-down list, any
    // other cell the in-place editor.
    void EditCellByKeyboard(int row, int column);

    bool PreTranslateMessage(MSG* msg) override;
    virtual int GetEditCol() const { return m_editCol; }
    virtual int GetEditRow() const { return m_editRow; }

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    bool OnChildNotify(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

    // The drop-down list of choice columns (no window until the first choice edit).
    CComboBox& ChoiceList() { return m_choiceList; }

private:
    struct ColumnType {
        int kind = kPlainColumn;
        CString choices;
    };

    void OnLButtonDblClk(POINT point);
    // False when the click was taken (an armed slow click opened the editor).
    bool OnLButtonDown(POINT point);
    void OnKeyDown(WPARAM key);
    void ShowPathMenu(int row, int column, POINT point);
    void ShowChoiceList(int row, int column);
    void OnChoiceChange();
    void OnChoiceKillFocus();
    void OnPathCommand(UINT id);
    void AppendNumberedRow();
    int ColumnOffset(int column) const;
    bool IsPcPathColumn(int column) const;

    ColumnType m_columns[kMaxColumns];
    CComboBox m_choiceList;
    int m_editRow = -1;
    int m_editCol = -1;
    int m_choiceRow = -1;
    int m_choiceCol = -1;
    const CLang* m_lang = nullptr;
};

// The in-place editor of one cell; it deletes itself when its window is gone (after focus loss).
class CListCellEdit : public CEdit {
public:
    CListCellEdit(int row, int column, const wchar_t* initialText);

    // Sends the cell's text (none after Esc) to the list's parent as LVN_ENDLABELEDITW.
    void EndEdit();

    bool PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

protected:
    void PostNcDestroy() override { delete this; }

private:
    void OnCreate();
    // Enter, Esc and Tab end this editor: nothing of it may be touched after them.
    void OnChar(WPARAM ch);
    void OnKillFocus();
    CListCtrlEx* List() const;

    int m_row;
    int m_col;
    CString m_initialText;
    bool m_cancel = false;
    int m_left = 0;
    int m_width = 0;
};

// The part of path after base when path begins with base (letters compared without case);
// otherwise path unchanged.
CString PathRelativeToFolder(const CString& path, const CString& base);
