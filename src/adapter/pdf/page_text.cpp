/*
 * Walks the text blocks of a MuPDF structured-text page and gives the characters either as UTF-8
 * bytes or as records of byte count, blankness and box. Both results come from the one walk in
 * EachCharacter and agree with the one encoder, which keeps their byte counts equal. Encoding or
 * skipping a character differently in one of them would shift the word offsets built from the
 * records.
 */
#include "adapter/pdf/page_text.hpp"

#include <algorithm>

namespace tarvo::adapter::pdf {

namespace {

// UTF-8 of a character of the text layer; nothing for a null, and a replacement character for a
// value no character has (a broken ToUnicode map can give surrogates or worse).
int Encode(int rune, char out[4]) {
  if (rune <= 0) return 0;
  // The replacement character takes three bytes, so a bad value such as 0xD800 adds EF BF BD to
  // the text and 3 to the offsets.
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = 0xFFFD;
  if (rune < 0x80) {
    out[0] = static_cast<char>(rune);
    return 1;
  }
  if (rune < 0x800) {
    out[0] = static_cast<char>(0xC0 | (rune >> 6));
    out[1] = static_cast<char>(0x80 | (rune & 0x3F));
    return 2;
  }
  if (rune < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (rune >> 12));
    out[1] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (rune & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (rune >> 18));
  out[1] = static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (rune & 0x3F));
  return 4;
}

bool Blank(int rune) {
  return (rune >= 0x09 && rune <= 0x0D) || rune == 0x20 || rune == 0x85 || rune == 0xA0 ||
         rune == 0x1680 || (rune >= 0x2000 && rune <= 0x200A) || rune == 0x2028 ||
         rune == 0x2029 || rune == 0x202F || rune == 0x205F || rune == 0x3000;
}

// Calls fn(rune, quad) for every character in text order, and fn('\n', nullptr) after each line.
template <typename Fn>
void EachCharacter(const fz_stext_page* page, Fn&& fn) {
  for (const fz_stext_block* b = page->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* l = b->u.t.first_line; l; l = l->next) {
      for (const fz_stext_char* c = l->first_char; c; c = c->next) fn(c->c, &c->quad);
      fn('\n', nullptr);
    }
  }
}

}  // namespace

void AppendText(const fz_stext_page* page, std::string& out) {
  char buf[4];
  EachCharacter(page, [&](int rune, const fz_quad*) {
    if (rune > 0 && rune < 0x80) {
      out.push_back(static_cast<char>(rune));
      return;
    }
    // Encode fills the buffer before append reads it, whichever argument is evaluated first. A
    // null gives length 0 and appends nothing.
    out.append(buf, Encode(rune, buf));
  });
}

std::vector<Character> Characters(const fz_stext_page* page, fz_matrix toPage) {
  std::vector<Character> chars;
  char buf[4];
  EachCharacter(page, [&](int rune, const fz_quad* quad) {
    Character c;
    c.Bytes = Encode(rune, buf);
    c.Blank = Blank(rune);
    // A line break has no quad: its box stays all zeros, but its one byte still counts.
    if (quad) {
      // A turn can make any corner the leftmost, so all four are carried over and the box is taken
      // from their extremes.
      const fz_point p[4] = {fz_transform_point(quad->ul, toPage), fz_transform_point(quad->ur, toPage),
                             fz_transform_point(quad->ll, toPage), fz_transform_point(quad->lr, toPage)};
      c.Left = c.Right = p[0].x;
      c.Bottom = c.Top = p[0].y;
      for (const auto& q : p) {
        c.Left = std::min<double>(c.Left, q.x);
        c.Right = std::max<double>(c.Right, q.x);
        c.Bottom = std::min<double>(c.Bottom, q.y);
        c.Top = std::max<double>(c.Top, q.y);
      }
    }
    chars.push_back(c);
  });
  return chars;
}

}  // namespace tarvo::adapter::pdf
