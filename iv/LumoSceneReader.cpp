// Bounded reading of Inventor scenes. Open Inventor reads an included file inside the `File` node that
// names it, so the File type is overridden, once, with a subclass that reads the named file itself:
// counted, regular files only, and with the node loop below. Inventor creates nodes through a factory
// without context, so the counts of the scene being read live in this file, set up by readBoundedScene
// for each read.
//
// Faults of Inventor's reader are kept away from it. Its node loop leaves the pointer it passes to
// SoDB::read unset, and an input that ends right after the word USE makes it follow that stale pointer:
// our loop starts from null. The faults a file's text reaches are looked for before Inventor reads it
// (LumoSceneText), in included files too.
#include "LumoSceneReader.h"

#include "LumoSceneText.h"

#include <Inventor/SbPList.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/errors/SoReadError.h>
#include <Inventor/misc/SoChildList.h>
#include <Inventor/nodes/SoFile.h>
#include <Inventor/nodes/SoSeparator.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

struct IncludeCount {
  int depth;  // File nodes being read, one inside the other
  int files;  // File nodes read since the scene's read began
};

IncludeCount includes = {0, 0};

// Reads nodes until the input ends, handing each to `take`; false on a read error. A path at the top
// level of a file is read and dropped, as no scene holds it.
template <typename Take>
bool readNodes(SoInput& input, Take take) {
  for (;;) {
    SoBase* base = nullptr;
    if (!SoDB::read(&input, base)) return false;
    if (!base) return true;
    if (base->isOfType(SoNode::getClassTypeId())) {
      take(static_cast<SoNode*>(base));
    } else {
      base->ref();
      base->unref();
    }
  }
}

bool isRegularFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The file a File node names: an absolute name as it stands; a relative one in the directory of the
// file being read first, then in Inventor's search directories. Empty when there is no regular file.
std::string findIncludedFile(const std::string& name, const char* includingFile) {
  if (name.empty()) return "";
  if (name[0] == '/') return isRegularFile(name) ? name : "";
  std::string including = includingFile ? includingFile : "";
  size_t slash = including.rfind('/');
  if (slash != std::string::npos) {
    std::string beside = including.substr(0, slash + 1) + name;
    if (isRegularFile(beside)) return beside;
  }
  const SbStringList& directories = SoInput::getDirectories();
  for (int i = 0; i < directories.getLength(); i++) {
    std::string candidate = std::string(directories[i]->getString()) + "/" + name;
    if (isRegularFile(candidate)) return candidate;
  }
  return "";
}

// A File node whose reading is bounded. It keeps SoFile's type, fields, traversal and writing; the nodes
// of the included file become its children, as with SoFile. Searches look among them too (SoFile leaves
// them out), so that the import finds a mesh that an included file holds, in traversal order.
class LumoBoundedFile : public SoFile {
 public:
  static void* create() { return new LumoBoundedFile; }

 protected:
  void search(SoSearchAction* action) override {
    SoNode::search(action);
    if (!action->isFound()) doAction(action);
  }

  SbBool readInstance(SoInput* in, unsigned short flags) override {
    if (includes.depth >= lumoMaxIncludeDepth || includes.files >= lumoMaxIncludedFiles) {
      SoReadError::post(in, "File nodes nested or repeated beyond the bounds (an inclusion cycle?)");
      return FALSE;
    }
    // A change of the name field makes SoFile read the named file at once, unbounded; reading the
    // field is no change to act on.
    name.enableNotify(FALSE);
    SbBool fieldsRead = SoNode::readInstance(in, flags);
    name.enableNotify(TRUE);
    if (!fieldsRead) return FALSE;
    std::string path = findIncludedFile(name.getValue().getString(), in->getCurFileName());
    SoInput included;
    if (path.empty() || !included.openFile(path.c_str(), TRUE)) {
      SoReadError::post(in, "Can't open included file \"%s\" in File node", name.getValue().getString());
      return FALSE;
    }
    if (!isSafeSceneText(included.getCurFile())) {
      SoReadError::post(in, "Included file \"%s\" is binary, or has a word or an image Inventor cannot read safely",
                        name.getValue().getString());
      return FALSE;
    }
    includes.depth++;
    includes.files++;
    SoChildList* children = getChildren();
    bool read = readNodes(included, [children](SoNode* node) { children->append(node); });
    includes.depth--;
    return read;
  }
};

void overrideFileType() {
  static bool overridden = false;
  if (overridden) return;
  SoType::overrideType(SoFile::getClassTypeId(), LumoBoundedFile::create);
  overridden = true;
}

}  // namespace

SoSeparator* readBoundedScene(SoInput& input) {
  overrideFileType();
  includes = IncludeCount{0, 0};
  if (!isSafeSceneText(input.getCurFile())) return nullptr;
  SoSeparator* root = new SoSeparator;
  root->ref();
  if (!readNodes(input, [root](SoNode* node) { root->addChild(node); })) {
    root->unref();
    return nullptr;
  }
  SoSeparator* scene = root;
  if (root->getNumChildren() == 1 && root->getChild(0)->isOfType(SoSeparator::getClassTypeId()))
    scene = static_cast<SoSeparator*>(root->getChild(0));
  scene->ref();
  root->unref();
  scene->unrefNoDelete();
  return scene;
}
