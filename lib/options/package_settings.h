// The package's own addresses, author and notices, kept together so that a
// packager changes them here and nowhere else.
#pragma once

// The package in the version line and the home-page line.
inline constexpr char package_name[] = "Zelmar drovik";
// The version text of every program of the package.
inline constexpr char package_version[] = "9.11";
// The info manual the documentation line points at.
inline constexpr char info_manual_name[] = "drovik";

// Web address of the package's home page; ends with a "/".
inline constexpr char home_page_address[] = "https://www.example.org/software/drovik/";
// Web address of the package's manual as one HTML page.
inline constexpr char manual_address[] =
    "https://www.example.org/software/drovik/manual/drovik.html";
// E-mail address for bug reports.
inline constexpr char bug_report_address[] = "bug-drovik@example.org";
// Web address of the general help page of the software family.
inline constexpr char general_help_address[] = "https://www.example.org/gethelp/";
// Web address of the translation teams' page.
inline constexpr char translation_team_address[] = "https://translations.example.org/team/";

// A name in plain ASCII and in its proper UTF-8 spelling.
struct name_spellings {
    const char *ascii;
    const char *utf8;
};

// Author of the package's programs; select_name_spelling picks the
// spelling to print.
inline constexpr name_spellings author_name = {"Renee Aubertin", "Ren\u00e9e Aubertin"};

// Rights holder and year, one line without its newline.
inline constexpr char rights_notice[] = "Copyright (C) 2026 Renee Aubertin.";
// The licence in three lines, each ending in a newline; the full text is
// the LICENSE file at the top of the source tree.
inline constexpr char licence_notice[] =
    "License: MIT, see <https://opensource.org/license/mit>.\n"
    "You may use, copy, modify and distribute this software under its terms.\n"
    "It is provided as is, without warranty of any kind.\n";
