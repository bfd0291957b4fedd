/*
 * Parses the Qt Designer form description named by KWEL_FORM_FILE into one Design, which
 * FormDesign shares among its callers. Read walks the top level and hands the outermost widget to
 * ReadWidget, which recurses into child widgets and sorts them by class, name and parent. The
 * helpers share one stream: each begins on its element's start tag and must leave on the matching
 * end tag, or the caller's readNextStartElement loop stops too early.
 */
#include "DesignFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QXmlStreamReader>

#include <cmath>

namespace kwel::ui::testing {
namespace {

QRect ReadRect(QXmlStreamReader& xml) {
  QRect r;
  while (xml.readNextStartElement()) {
    // After readElementText the reader stands on the end tag, which still carries the child's
    // name, so name() can be compared afterwards. moveLeft and moveTop keep the size, where
    // setLeft would change the width, so the children may come in any order.
    const int v = xml.readElementText().toInt();
    if (xml.name() == QLatin1String("x"))
      r.moveLeft(v);
    else if (xml.name() == QLatin1String("y"))
      r.moveTop(v);
    else if (xml.name() == QLatin1String("width"))
      r.setWidth(v);
    else if (xml.name() == QLatin1String("height"))
      r.setHeight(v);
  }
  return r;
}

QSize ReadSize(QXmlStreamReader& xml) {
  // Starts as -1 by -1, so a missing child leaves -1 in that dimension.
  QSize size;
  while (xml.readNextStartElement()) {
    const int v = xml.readElementText().toInt();
    if (xml.name() == QLatin1String("width"))
      size.setWidth(v);
    else if (xml.name() == QLatin1String("height"))
      size.setHeight(v);
  }
  return size;
}

void ReadFont(QXmlStreamReader& xml, DesignedWidget& w) {
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("pointsize"))
      w.pointSize = xml.readElementText().toDouble();
    else if (xml.name() == QLatin1String("family"))
      w.fontFamily = xml.readElementText();
    else
      xml.skipCurrentElement();
  }
}

// Reads one <property>; the reader stands on its start element.
void ReadProperty(QXmlStreamReader& xml, DesignedWidget& w) {
  // Taken before the loop, which moves the reader off the start tag and its attributes.
  const QString name = xml.attributes().value(QLatin1String("name")).toString();
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("rect") && name == QLatin1String("geometry"))
      w.geometry = ReadRect(xml);
    else if (xml.name() == QLatin1String("size") && name == QLatin1String("maximumSize"))
      w.maximumSize = ReadSize(xml);
    else if (xml.name() == QLatin1String("font"))
      ReadFont(xml, w);
    else if (xml.name() == QLatin1String("string") && name == QLatin1String("text"))
      w.text = xml.readElementText();
    else if (xml.name() == QLatin1String("string") && name == QLatin1String("toolTip"))
      w.toolTip = xml.readElementText();
    else if (xml.name() == QLatin1String("string") && name == QLatin1String("windowTitle"))
      w.text = xml.readElementText();
    else
      xml.skipCurrentElement();
  }
}

// Reads an <action>; the reader stands on its start element.
void ReadAction(QXmlStreamReader& xml, Design& design) {
  DesignedAction a;
  a.name = xml.attributes().value(QLatin1String("name")).toString();
  while (xml.readNextStartElement()) {
    if (xml.name() != QLatin1String("property")) {
      xml.skipCurrentElement();
      continue;
    }
    const QString name = xml.attributes().value(QLatin1String("name")).toString();
    while (xml.readNextStartElement()) {
      // Needs a child of plain text: a nested element raises a reader error, which Read reports at
      // the end.
      const QString value = xml.readElementText();
      if (name == QLatin1String("text")) a.text = value;
      if (name == QLatin1String("checkable")) a.checkable = value == QLatin1String("true");
      if (name == QLatin1String("checked")) a.checked = value == QLatin1String("true");
    }
  }
  design.actions[a.name] = a;
}

// Reads a <widget> and what it holds; the reader stands on its start element.
void ReadWidget(QXmlStreamReader& xml, Design& design, const QString& parent) {
  DesignedWidget w;
  w.className = xml.attributes().value(QLatin1String("class")).toString();
  w.name = xml.attributes().value(QLatin1String("name")).toString();
  DesignedMenu menu{w.name, {}, {}};
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("property") &&
        xml.attributes().value(QLatin1String("name")) == QLatin1String("title")) {
      // Steps onto the string child and reads it; the skip then consumes the property's end tag,
      // which the loop would otherwise take for the end of the widget.
      xml.readNextStartElement();
      menu.title = xml.readElementText();
      xml.skipCurrentElement();
    } else if (xml.name() == QLatin1String("property")) {
      ReadProperty(xml, w);
    } else if (xml.name() == QLatin1String("widget")) {
      ReadWidget(xml, design, w.name);
    } else if (xml.name() == QLatin1String("addaction")) {
      menu.actions << xml.attributes().value(QLatin1String("name")).toString();
      xml.skipCurrentElement();
    } else if (xml.name() == QLatin1String("action")) {
      ReadAction(xml, design);
    } else {
      xml.skipCurrentElement();
    }
  }
  if (w.className == QLatin1String("QMenu")) design.menus.push_back(menu);
  if (w.className == QLatin1String("QMenuBar")) design.menuBar = menu.actions;
  // Read passes an empty parent for the outermost widget, whose text holds its windowTitle
  // property. Of the others, only direct children of ClientArea become controls.
  if (parent.isEmpty()) {
    design.windowTitle = w.text;
    design.windowGeometry = w.geometry;
    design.windowPointSize = w.pointSize;
    design.windowFontFamily = w.fontFamily;
  } else if (w.name == QLatin1String("ClientArea")) {
    design.clientSize = w.maximumSize;
  } else if (parent == QLatin1String("ClientArea")) {
    design.controls.push_back(w);
  }
}

Design Read() {
  Design design;
  QFile file(QStringLiteral(KWEL_FORM_FILE));
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has to
  // return one. An unopened file yields an empty Design.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << KWEL_FORM_FILE;
  QXmlStreamReader xml(&file);
  if (!xml.readNextStartElement()) return design;
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("class")) {
      design.formClass = xml.readElementText();
    } else if (xml.name() == QLatin1String("widget")) {
      ReadWidget(xml, design, QString());
    } else if (xml.name() == QLatin1String("tabstops")) {
      while (xml.readNextStartElement()) design.tabOrder << xml.readElementText();
    } else {
      xml.skipCurrentElement();
    }
  }
  // An error makes readNextStartElement return false in the nested loops too, so parsing unwinds
  // to here.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return design;
}

}  // namespace

// The pointer refers into menus and holds as long as that vector is unchanged; it is null when no
// menu has the name.
const DesignedMenu* Design::Menu(const QString& name) const {
  for (const DesignedMenu& m : menus)
    if (m.name == name) return &m;
  return nullptr;
}

// Parses on the first call only, so a failure shows up in the test that makes that call.
const Design& FormDesign() {
  static const Design design = Read();
  return design;
}

// A point is 1/72 inch: 9 pt gives 12 px, and 8 pt gives 10.67, rounded to 11.
int PixelsOf(double pointSize) { return static_cast<int>(std::lround(pointSize * 96.0 / 72.0)); }

}  // namespace kwel::ui::testing
