// The LandXML 1.2 form (writers.h), written with the toolkit's XML writer so that every name
// and text is escaped as XML wants it. LandXML gives a point as northing, easting, elevation:
// y before x.
//
//   LandXML  Units/Metric, CoordinateSystem (with --crs), Project (the title), Application,
//            CgPoints (the master file's coordinated points),
//            Surfaces/Surface: SourceData/Breaklines (the chains of link edges, PntList3D),
//                              Definition surfType="TIN": Pnts/P (id from 1), Faces/F
//                              (the interior triangles, counter-clockwise)

#include <QByteArray>
#include <QString>
#include <QXmlStreamWriter>

#include "export/writers.h"

namespace exporting {
namespace {

constexpr const char* kNamespace = "http://www.landxml.org/schema/LandXML-1.2";

// Expects UTF-8, which is why read_content converts the Latin-1 titles beforehand. The length is
// passed along, so a zero byte does not end the text early.
QString q(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString number(double v) {
  return QString::number(v, 'f', 4);
}

// Takes x, y, z and swaps the first two: (500, 200, 12.5) gives "200.0000 500.0000 12.5000".
// Points, break lines and coordinated points all pass through here, so the axis order is decided
// in one place.
QString neh(double x, double y, double z) {
  return number(y) + ' ' + number(x) + ' ' + number(z);
}

}  // namespace

// Builds the whole document in memory and hands it over in bytes only when the writer reports no
// error. The date and time come from the caller, so the same content and arguments give the same
// document.
int render_landxml(const SurveyContent& c, int epsg, const std::string& date,
                   const std::string& time, std::string& bytes, std::string& why) {
  QByteArray out;
  QXmlStreamWriter w(&out);
  w.setAutoFormatting(true);
  w.setAutoFormattingIndent(1);
  w.writeStartDocument();
  // Has to precede the root element, so that the declaration lands on LandXML and the elements
  // below are written without a prefix.
  w.writeDefaultNamespace(kNamespace);
  w.writeStartElement(kNamespace, "LandXML");
  w.writeAttribute("version", "1.2");
  w.writeAttribute("date", q(date));
  w.writeAttribute("time", q(time));

  w.writeStartElement(kNamespace, "Units");
  // An empty element takes the attributes written after it and needs no end call. The
  // writeEndElement below therefore closes Units; a further one would close LandXML too early.
  w.writeEmptyElement(kNamespace, "Metric");
  w.writeAttribute("areaUnit", "squareMeter");
  w.writeAttribute("linearUnit", "meter");
  w.writeAttribute("volumeUnit", "cubicMeter");
  w.writeAttribute("temperatureUnit", "celsius");
  w.writeAttribute("pressureUnit", "milliBars");
  w.writeAttribute("angularUnit", "decimal degrees");
  w.writeAttribute("directionUnit", "decimal degrees");
  w.writeEndElement();  // Units
  // Code 0 stands for an undefined local system, and then the element is left out altogether.
  if (epsg != 0) {
    w.writeEmptyElement(kNamespace, "CoordinateSystem");
    w.writeAttribute("epsgCode", QString::number(epsg));
  }
  w.writeEmptyElement(kNamespace, "Project");
  w.writeAttribute("name", q(c.title));
  std::string desc = "survey " + c.name + ", version " + fmt_version(c.version) + "; from";
  for (const std::string& s : c.sources) desc += " " + s;
  w.writeAttribute("desc", q(desc));
  w.writeEmptyElement(kNamespace, "Application");
  w.writeAttribute("name", "zetvupdt");
  w.writeAttribute("desc", "export of a survey's terrain model");

  if (!c.coordinated.empty()) {
    w.writeStartElement(kNamespace, "CgPoints");
    for (const CoordinatedPoint& p : c.coordinated) {
      w.writeStartElement(kNamespace, "CgPoint");
      w.writeAttribute("name", QString::number(p.observation));
      w.writeAttribute("desc", "set-up " + QString::number(p.setup));
      w.writeCharacters(neh(p.x, p.y, p.z));
      w.writeEndElement();
    }
    w.writeEndElement();  // CgPoints
  }

  // Without a triangle file there is no Surfaces element, and the document still carries the
  // project and the coordinated points.
  if (c.has_terrain) {
    const examination::TerrainModel& m = c.model;
    w.writeStartElement(kNamespace, "Surfaces");
    w.writeStartElement(kNamespace, "Surface");
    w.writeAttribute("name", q(c.title));
    if (!c.break_lines.empty()) {
      w.writeStartElement(kNamespace, "SourceData");
      w.writeStartElement(kNamespace, "Breaklines");
      for (std::size_t i = 0; i < c.break_lines.size(); ++i) {
        const BreakLine& b = c.break_lines[i];
        w.writeStartElement(kNamespace, "Breakline");
        w.writeAttribute("name", QString::number(i + 1));
        w.writeAttribute("desc", "code " + QString::number(b.code));
        w.writeAttribute("brkType", "standard");
        w.writeStartElement(kNamespace, "PntList3D");
        // One flat list of triples parted by single spaces, so two points make six numbers. A
        // closed break line repeats its first point here, as chain_links left it. The indices need
        // no check, since chain_links drops edges that point outside the model.
        QString list;
        for (int p : b.points) {
          if (!list.isEmpty()) list += ' ';
          list += neh(m.points[p].x, m.points[p].y, m.points[p].z);
        }
        w.writeCharacters(list);
        w.writeEndElement();  // PntList3D
        w.writeEndElement();  // Breakline
      }
      w.writeEndElement();  // Breaklines
      w.writeEndElement();  // SourceData
    }
    w.writeStartElement(kNamespace, "Definition");
    w.writeAttribute("surfType", "TIN");
    w.writeStartElement(kNamespace, "Pnts");
    for (std::size_t i = 0; i < m.points.size(); ++i) {
      const examination::TerrainPoint& p = m.points[i];
      w.writeStartElement(kNamespace, "P");
      // The id is the position in m.points plus one, and the faces refer to it; the survey's own
      // point number goes into name. Points that no face uses are written too, because leaving one
      // out would shift the link between index and id.
      w.writeAttribute("id", QString::number(i + 1));
      w.writeAttribute("name", QString::number(p.number));
      w.writeCharacters(neh(p.x, p.y, p.z));
      w.writeEndElement();
    }
    w.writeEndElement();  // Pnts
    w.writeStartElement(kNamespace, "Faces");
    for (const examination::TerrainTriangle& t : m.triangles) {
      // drawable must be asked before counter_clockwise, which looks up the three points without
      // testing their indices.
      if (t.exterior || !drawable(m, t)) continue;
      const std::array<int, 3> v = counter_clockwise(m, t);
      // The indices become ids by adding one. Corners 4, 5, 6 that run clockwise are turned to 4,
      // 6, 5 and written as "5 7 6".
      w.writeTextElement(kNamespace, "F",
                         QString::number(v[0] + 1) + ' ' + QString::number(v[1] + 1) + ' ' +
                             QString::number(v[2] + 1));
    }
    w.writeEndElement();  // Faces
    w.writeEndElement();  // Definition
    w.writeEndElement();  // Surface
    w.writeEndElement();  // Surfaces
  }
  w.writeEndElement();  // LandXML
  w.writeEndDocument();
  // The writer remembers a failure, so one question at the end covers the writes above, and bytes
  // stays as it was when the answer is bad.
  if (w.hasError()) {
    why = "the XML document cannot be written";
    return kWriteFailed;
  }
  bytes.assign(out.constData(), static_cast<std::size_t>(out.size()));
  return kExported;
}

}  // namespace exporting
