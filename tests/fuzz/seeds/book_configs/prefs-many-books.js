// Mozilla User Preferences

user_pref("ldap_2.servers.Book.0.dirType", 102);
user_pref("ldap_2.servers.Book.0.filename", "abook-0.sqlite");
user_pref("ldap_2.servers.Book.0.description", "Book \u00E90");
user_pref("ldap_2.servers.book1.dirType", 101);
user_pref("ldap_2.servers.book1.filename", "abook-1.sqlite");
user_pref("ldap_2.servers.book2.dirType", 101);
user_pref("ldap_2.servers.book2.filename", "abook-2.sqlite");
user_pref("ldap_2.servers.book3.dirType", 101);
user_pref("ldap_2.servers.book3.filename", "abook-3.sqlite");
user_pref("ldap_2.servers.book3.description", "Book \u00E93");
user_pref("ldap_2.servers.book4.dirType", 101);
user_pref("ldap_2.servers.book4.filename", "abook-4.sqlite");
user_pref("ldap_2.servers.book5.dirType", 102);
user_pref("ldap_2.servers.book5.filename", "abook-5.sqlite");
user_pref("ldap_2.servers.book6.dirType", 101);
user_pref("ldap_2.servers.book6.filename", "abook-6.sqlite");
user_pref("ldap_2.servers.book6.description", "Book \u00E96");
user_pref("ldap_2.servers.Book.7.dirType", 101);
user_pref("ldap_2.servers.Book.7.filename", "abook-7.sqlite");
user_pref("ldap_2.servers.book8.dirType", 101);
user_pref("ldap_2.servers.book8.filename", "abook-8.sqlite");
user_pref("ldap_2.servers.book9.dirType", 101);
user_pref("ldap_2.servers.book9.filename", "abook-9.sqlite");
user_pref("ldap_2.servers.book9.description", "Book \u00E99");
user_pref("ldap_2.servers.book10.dirType", 102);
user_pref("ldap_2.servers.book10.filename", "abook-10.sqlite");
user_pref("ldap_2.servers.book11.dirType", 101);
user_pref("ldap_2.servers.book11.filename", "abook-11.sqlite");
user_pref("ldap_2.servers.book12.dirType", 101);
user_pref("ldap_2.servers.book12.filename", "abook-12.sqlite");
user_pref("ldap_2.servers.book12.description", "Book \u00E912");
user_pref("ldap_2.servers.book13.dirType", 101);
user_pref("ldap_2.servers.book13.filename", "abook-13.sqlite");
user_pref("ldap_2.servers.Book.14.dirType", 101);
user_pref("ldap_2.servers.Book.14.filename", "abook-14.sqlite");
user_pref("ldap_2.servers.book15.dirType", 102);
user_pref("ldap_2.servers.book15.filename", "abook-15.sqlite");
user_pref("ldap_2.servers.book15.description", "Book \u00E915");
user_pref("ldap_2.servers.book16.dirType", 101);
user_pref("ldap_2.servers.book16.filename", "abook-16.sqlite");
user_pref("ldap_2.servers.book17.dirType", 101);
user_pref("ldap_2.servers.book17.filename", "abook-17.sqlite");
user_pref("ldap_2.servers.book18.dirType", 101);
user_pref("ldap_2.servers.book18.filename", "abook-18.sqlite");
user_pref("ldap_2.servers.book18.description", "Book \u00E918");
user_pref("ldap_2.servers.book19.dirType", 101);
user_pref("ldap_2.servers.book19.filename", "abook-19.sqlite");
user_pref("ldap_2.servers.book20.dirType", 102);
user_pref("ldap_2.servers.book20.filename", "abook-20.sqlite");
user_pref("ldap_2.servers.Book.21.dirType", 101);
user_pref("ldap_2.servers.Book.21.filename", "abook-21.sqlite");
user_pref("ldap_2.servers.Book.21.description", "Book \u00E921");
user_pref("ldap_2.servers.book22.dirType", 101);
user_pref("ldap_2.servers.book22.filename", "abook-22.sqlite");
user_pref("ldap_2.servers.book23.dirType", 101);
user_pref("ldap_2.servers.book23.filename", "abook-23.sqlite");
user_pref("ldap_2.servers.book24.dirType", 101);
user_pref("ldap_2.servers.book24.filename", "abook-24.sqlite");
user_pref("ldap_2.servers.book24.description", "Book \u00E924");
user_pref("ldap_2.servers.pab.description", "Mine");
user_pref("ldap_2.servers.history.filename", "history.sqlite");
user_pref("ldap_2.servers.book0.description", "Renamed 0"); /* again */
user_pref("ldap_2.servers.book4.description", "Renamed 4"); /* again */
user_pref("ldap_2.servers.book8.description", "Renamed 8"); /* again */
user_pref("ldap_2.servers.book12.description", "Renamed 12"); /* again */
user_pref("ldap_2.servers.book16.description", "Renamed 16"); /* again */
user_pref("ldap_2.servers.book20.description", "Renamed 20"); /* again */
user_pref("ldap_2.servers.book24.description", "Renamed 24"); /* again */
user_pref("ldap_2.servers.ldap.dirType", 0);
