# A graph the link check must refuse: the inspector reaches the browser through a core library, and the
# UI kit links the store.
set(VIEW_LIBRARIES "ostrel_shell;ostrel_browser;ostrel_sidebar;ostrel_filters;ostrel_inspector")
set(LINKS_ostrel_inspector "ostrel_ui;ostrel_store;ostrel_fake_core")
set(LINKS_ostrel_fake_core "ostrel_catalog;ostrel_browser")
set(LINKS_ostrel_browser "ostrel_ui;ostrel_store")
set(LINKS_ostrel_store "ostrel_catalog")
set(UI_LINKS "Qt6::Widgets;ostrel_store")
