// Builds small object files and archives in memory for the reader tests.
#ifndef ELF_FIXTURE_H
#define ELF_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "krversion.h"

using tBytes = std::vector<unsigned char>;

// One section for Elf32: its name goes into the section-name table and its bytes are laid out in
// the order given.
struct tstFixSection {
  std::string sName;
  tBytes abyData;
};

// Writes the low nBytes bytes of l at nPos, most significant byte first when bBig and least
// significant first otherwise; for example l 0x1234 with nBytes 2 gives 12 34 big-endian and 34 12
// little-endian. Nothing is appended, so aby must already hold nPos + nBytes bytes.
inline void Put(tBytes &aby, size_t nPos, uint32_t l, int nBytes, bool bBig) {
  for (int n = 0; n < nBytes; ++n) {
    int nShift = bBig ? 8 * (nBytes - 1 - n) : 8 * n;
    aby[nPos + static_cast<size_t>(n)] = static_cast<unsigned char>(l >> nShift);
  }
}

/* A record with the magic, an identifier and a description to tell it apart. */
inline tBytes Record(uint16_t wIdent, const char *pszDesc) {
  // The buffer starts zeroed, so every field not set here stays 0. The identifier is stored low
  // byte first whatever the object's byte order, which is how ReadIdent reads it back. The
  // description at offset 90 is what the raw-search test compares.
  tBytes aby(KRVERSION_SIZE, 0);
  std::memcpy(aby.data(), KRVERSION_MAGIC, 16);
  aby[16] = static_cast<unsigned char>(wIdent);
  aby[17] = static_cast<unsigned char>(wIdent >> 8);
  std::strncpy(reinterpret_cast<char *>(aby.data() + 90), pszDesc, 63);
  return aby;
}

// Appends the parts in the order given; an empty list gives an empty vector.
inline tBytes Concat(std::initializer_list<tBytes> aParts) {
  tBytes aby;
  for (const tBytes &st : aParts)
    aby.insert(aby.end(), st.begin(), st.end());
  return aby;
}

/* A 32-bit ELF object: header, section data, section-name table, section
 * header table (null section first). With bExtendedCount e_shnum is 0 and the
 * count sits in the first entry's size field. nClass 2 makes a header that
 * claims 64 bits (the rest stays 32-bit laid out). */
inline tBytes Elf32(const std::vector<tstFixSection> &astSections, bool bBig, bool bExtendedCount = false,
                    int nClass = 1) {
  // 52 bytes is the ELF32 header. Identification bytes: magic at 0 to 3, class at 4, data encoding
  // at 5 (1 little, 2 big), version at 6.
  tBytes aby(52, 0);
  aby[0] = 0x7F;
  aby[1] = 'E';
  aby[2] = 'L';
  aby[3] = 'F';
  aby[4] = static_cast<unsigned char>(nClass);
  aby[5] = bBig ? 2 : 1;
  aby[6] = 1;
  std::vector<uint32_t> alOffsets, alNames;
  // The name table begins with a NUL, so name offset 0 is the empty name that the null section
  // entry points at.
  std::string sNames(1, '\0');
  for (const tstFixSection &st : astSections) {
    alOffsets.push_back(static_cast<uint32_t>(aby.size()));
    aby.insert(aby.end(), st.abyData.begin(), st.abyData.end());
    alNames.push_back(static_cast<uint32_t>(sNames.size()));
    sNames += st.sName + '\0';
  }
  uint32_t lStrName = static_cast<uint32_t>(sNames.size());
  sNames += std::string(".shstrtab") + '\0';
  uint32_t lStrOfs = static_cast<uint32_t>(aby.size());
  aby.insert(aby.end(), sNames.begin(), sNames.end());
  // Pads to a multiple of 4 so the section header table starts aligned.
  while (aby.size() % 4)
    aby.push_back(0);
  uint32_t lShOff = static_cast<uint32_t>(aby.size());
  // The user sections plus the null entry at index 0 plus .shstrtab at the end; three sections
  // give 5 entries, that is 200 bytes.
  uint32_t lCount = static_cast<uint32_t>(astSections.size()) + 2;
  aby.resize(aby.size() + 40 * lCount, 0);
  // Fills one 40-byte section header: name at 0, type 1 at 4, file offset at 16, size at 20,
  // everything else zero. Entry 0 is never written and so stays the null section.
  auto fnSh = [&](uint32_t lIdx, uint32_t lName, uint32_t lOfs, uint32_t lSize) {
    size_t nAt = lShOff + 40 * lIdx;
    Put(aby, nAt, lName, 4, bBig);
    Put(aby, nAt + 4, 1, 4, bBig);
    Put(aby, nAt + 16, lOfs, 4, bBig);
    Put(aby, nAt + 20, lSize, 4, bBig);
  };
  for (uint32_t l = 0; l < astSections.size(); ++l)
    fnSh(l + 1, alNames[l], alOffsets[l], static_cast<uint32_t>(astSections[l].abyData.size()));
  fnSh(lCount - 1, lStrName, lStrOfs, static_cast<uint32_t>(sNames.size()));
  // e_type 1 at 16, e_shoff at 32, e_ehsize 52 at 40, e_shentsize 40 at 46.
  Put(aby, 16, 1, 2, bBig);
  Put(aby, 32, lShOff, 4, bBig);
  Put(aby, 40, 52, 2, bBig);
  Put(aby, 46, 40, 2, bBig);
  // In extended numbering e_shnum is 0 and the real count goes into sh_size of the null entry, at
  // lShOff + 20.
  if (bExtendedCount) {
    Put(aby, 48, 0, 2, bBig);
    Put(aby, lShOff + 20, lCount, 4, bBig);
  } else {
    Put(aby, 48, lCount, 2, bBig);
  }
  // e_shstrndx points at the last entry, where the name table was placed.
  Put(aby, 50, lCount - 1, 2, bBig);
  return aby;
}

struct tstFixMember {
  std::string sName;
  tBytes abyData;
};

/* A GNU-style archive with a symbol index and a long-name table. */
inline tBytes Archive(const std::vector<tstFixMember> &astMembers) {
  // Builds a 60-byte member header: name 16, date 12, uid 6, gid 6, mode 8, size 10, then the two
  // closing bytes. The buffer has 61 bytes for the NUL that snprintf writes, and that NUL is
  // dropped.
  auto fnHeader = [](const std::string &sName, size_t nSize) {
    char acHdr[61];
    std::snprintf(acHdr, sizeof acHdr, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", sName.c_str(), "0", "0", "0", "644", nSize);
    return tBytes(acHdr, acHdr + 60);
  };
  tBytes aby{'!', '<', 'a', 'r', 'c', 'h', '>', '\n'};
  auto fnAdd = [&](const std::string &sName, const tBytes &abyData) {
    tBytes abyHdr = fnHeader(sName, abyData.size());
    aby.insert(aby.end(), abyHdr.begin(), abyHdr.end());
    aby.insert(aby.end(), abyData.begin(), abyData.end());
    // Member data is padded to an even offset with a newline.
    if (abyData.size() & 1)
      aby.push_back('\n');
  };
  // Symbol index whose first four bytes give a count of zero; its odd size of 5 also makes the
  // first padding byte.
  fnAdd("/", tBytes{0, 0, 0, 0, 0});
  std::string sLong;
  std::vector<std::string> asNames;
  for (const tstFixMember &st : astMembers) {
    // Names longer than 15 characters do not fit with their trailing '/' and go to the "//" table,
    // referenced as "/offset". For example, "a_rather_long_member_name.o" becomes "/0", and the
    // table grows by 29 bytes.
    if (st.sName.size() > 15) {
      asNames.push_back("/" + std::to_string(sLong.size()));
      sLong += st.sName + "/\n";
    } else {
      asNames.push_back(st.sName + "/");
    }
  }
  // The long-name table is written only when needed, and always before the members that refer to
  // it.
  if (!sLong.empty())
    fnAdd("//", tBytes(sLong.begin(), sLong.end()));
  for (size_t n = 0; n < astMembers.size(); ++n)
    fnAdd(asNames[n], astMembers[n].abyData);
  return aby;
}

#endif
