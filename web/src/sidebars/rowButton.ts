/**
 * A sidebar row's own button (a channel's Edit channel, a category's Create
 * channel, a conversation's Close DM or Leave group) is no stop of Tab: it
 * shows once its row has the focus, so Tab through a list took two presses a
 * row. The keyboard reaches what it does through the row's menu (the menu key
 * or Shift+F10 on the row), which offers the same entry.
 */
export const ROW_BUTTON_TAB_INDEX = -1;
