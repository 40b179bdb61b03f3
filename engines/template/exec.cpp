// The executor: walks a tree with the data cursor, a stack of variables and
// the writer. Errors unwind as an ExecFailure to executeTree.
#include <algorithm>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "template/funcs.h"
#include "template/html_escape.h"
#include "template/internal.h"
#include "template/quote.h"

namespace vorn::gotmpl {

using value::Kind;
using value::Type;
using value::Value;

namespace {

// Thrown by errorf with the finished message. executeTree turns it into a Status; in a chunked
// range the chunk's own handler catches it first and the range is run again.
struct ExecFailure {
  base::Error error;
};

// Result of walking a node. A break or continue stops the lists and branches around it and travels
// up to walkRange, which acts on break; for continue it needs to do nothing, since the body has
// already been left.
enum class Flow { kNormal, kBreak, kContinue };

// Nested {{template}} calls allowed before execution stops with an error.
constexpr int kMaxExecDepth = 1000;
// Stack the executor may use below its entry before it stops with the same
// error; keeps deep nesting within any thread's stack, sanitizers included.
constexpr uintptr_t kStackBudget = uintptr_t{3} << 20;

// Kinds whose values may be null. validateType, prepareArg and evalArg ask this before they let a
// nil or absent value stand for a parameter; the type pointer itself must not be null.
bool canBeNil(const Type* t) {
  switch (t->kind()) {
    case Kind::List:
    case Kind::Map:
    case Kind::Reference:
    case Kind::Func:
    case Kind::Queue:
    case Kind::Box:
      return true;
    default:
      return false;
  }
}

// The any type: a box with no operations of its own. Other box types fail this test and have to
// pass the assignable check.
bool isEmptyInterface(const Type* t) { return t->kind() == Kind::Box && !t->declaresOps(); }

// A function or a method with its receiver.
struct Callee {
  // Either func is set, or method and receiver are. The accessors read method whenever func is
  // null, so an empty Callee must not be queried. The pointers own nothing and must outlive the
  // call.
  const value::Func* func = nullptr;
  const value::Method* method = nullptr;
  const Value* receiver = nullptr;

  const std::vector<const Type*>& params() const { return func ? func->params : method->params; }
  const std::vector<const Type*>& results() const { return func ? func->results : method->results; }
  bool variadic() const { return func ? func->variadic : method->variadic; }
  base::Result<Value> call(std::span<const Value> args) const {
    if (func) {
      // A function value can lack a body; calling through the empty call member is turned into an
      // ordinary error.
      if (!func->call) {
        return base::Error("function has no body");
      }
      return func->call(args);
    }
    return receiver->callMethod(*method, args);
  }
};

// A callable returns one value, or a value and an error. No results, more than two, or a second
// one that is not an error type is refused before the call.
bool goodResults(const std::vector<const Type*>& results) {
  if (results.size() == 1) {
    return true;
  }
  return results.size() == 2 && results[1] != nullptr &&
         (results[1] == value::errorType() || results[1]->isErrorType());
}

// Lets idealConstant tell 0x1E, where E is a digit, from 1E5, where it is an exponent. A p marks a
// hexadecimal float such as 0x1p4, which doesn't count.
bool isHexInt(std::string_view s) {
  return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') &&
         s.find_first_of("pP") == std::string_view::npos;
}

using Args = std::span<const NodePtr>;

// The runner a ParallelRangeScope offers to the next execution on this thread.
thread_local const ParallelFor* offeredParallel = nullptr;

// Iterations in each chunk of a range run in chunks, and the fewest iterations worth chunking.
constexpr size_t kRangeChunk = 64;
// 2 * 64 = 128: a list of 127 items runs in one pass, one of 128 is split into two chunks.
constexpr size_t kChunkedRangeMin = 2 * kRangeChunk;

// Whether the iterations of a range with this body may run apart from each other: nothing in
// it assigns a variable (which could be one declared outside), calls a template, or breaks or
// continues the loop.
bool iterationsStandAlone(const Node* n) {
  // A missing pipeline or else list has nothing that could tie iterations together.
  if (n == nullptr) return true;
  switch (n->type) {
    case NodeType::kList:
      return std::all_of(static_cast<const ListNode*>(n)->nodes.begin(),
                         static_cast<const ListNode*>(n)->nodes.end(),
                         [](const NodePtr& c) { return iterationsStandAlone(c.get()); });
    case NodeType::kAction:
      return iterationsStandAlone(static_cast<const ActionNode*>(n)->pipe.get());
    case NodeType::kPipe: {
      const auto* p = static_cast<const PipeNode*>(n);
      // {{$x = .}} may change a variable that the next iteration reads. A declaration with := is
      // fine, since rangeIteration drops it at the end of its iteration.
      if (p->isAssign) return false;
      return std::all_of(p->cmds.begin(), p->cmds.end(),
                         [](const auto& c) { return iterationsStandAlone(c.get()); });
    }
    case NodeType::kCommand: {
      // Arguments are searched too, because one can be a pipeline in parentheses with commands of
      // its own.
      const auto& args = static_cast<const CommandNode*>(n)->args;
      return std::all_of(args.begin(), args.end(),
                         [](const NodePtr& c) { return iterationsStandAlone(c.get()); });
    }
    case NodeType::kChain:
      return iterationsStandAlone(static_cast<const ChainNode*>(n)->node.get());
    case NodeType::kIf:
    case NodeType::kRange:
    case NodeType::kWith: {
      const auto* b = static_cast<const BranchNode*>(n);
      return iterationsStandAlone(b->pipe.get()) && iterationsStandAlone(b->list.get()) &&
             iterationsStandAlone(b->elseList.get());
    }
    // The refusal errs on the cautious side: a break inside a nested range would leave just that
    // inner loop, yet it still sends the whole range down the one-pass path.
    case NodeType::kTemplate:
    case NodeType::kBreak:
    case NodeType::kContinue:
      return false;
    default:
      return true;
  }
}

// Carries out one execution. node_ follows the walk so that errorf can name the place, and name_,
// tree_ and varBase_ are switched together while a called template runs. An ExecFailure leaves
// them as they were at that moment, so an executor that has thrown is to be discarded, as
// executeTree does.
class Executor {
 public:
  Executor(TemplateSet& set, Writer& w, const FuncTable& funcs, MissingKey missingKey)
      : set_(set), w_(w), funcs_(&funcs), missingKey_(missingKey) {
    // checkStack measures from here, so the executor must be built on the thread that runs it,
    // near the point where the walk starts.
    stackBase_ = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  }

  void run(const std::string& name, const Tree& tree, const Value& data) {
    name_ = &name;
    tree_ = &tree;
    // Dot is the data itself unless that is a box (the caller keeps the data alive).
    Value opened;
    // opened lives for the whole of run, because dot refers to it when the data came in a box.
    if (data.isBox()) opened = data.unbox();
    const Value& dot = data.isBox() ? opened : data;
    vars_.push_back({"$", dot});
    // No node has been visited yet, so this error carries the template's name without a location.
    if (!tree.root) {
      errorf(quoteGo(name) + " is an incomplete or empty template");
    }
    // Only this execution takes up the offer, not the templates it calls.
    struct Taken {
      // The offer is taken away for the length of this run and put back by the destructor, also
      // when an ExecFailure passes through. An execution started meanwhile on this thread, say
      // from a called function, doesn't find it.
      const ParallelFor* saved = offeredParallel;
      Taken() { offeredParallel = nullptr; }
      ~Taken() { offeredParallel = saved; }
    } taken;
    parallel_ = taken.saved;
    if (parallel_ == nullptr) {
      walk(dot, *tree.root);
      return;
    }
    // The root list is walked by hand here so that ranges standing directly in it can be given
    // mayChunk; ranges nested deeper go through walk and run in one pass. This call and the next
    // repeat what walk does for a list.
    at(*tree.root);
    checkStack();
    for (const auto& n : tree.root->nodes) {
      if (n->type == NodeType::kRange) {
        walkRange(dot, static_cast<const RangeNode&>(*n), true);
      } else {
        walk(dot, *n);
      }
    }
  }

 private:
  // The name is a view, for declared variables into the tree's own text, so the tree has to
  // outlive the entry.
  struct Var {
    std::string_view name;
    Value value;
  };

  [[noreturn]] void errorf(const std::string& msg) {
    std::string full;
    // Either at() has not been called yet or walkTemplate cleared the node, so there is no
    // position to give.
    if (node_ == nullptr) {
      full = "template: " + *name_ + ": " + msg;
    } else {
      auto [location, context] = tree_->errorContext(*node_);
      full = "template: " + location + ": executing " + quoteGo(*name_) + " at <" + context +
             ">: " + msg;
    }
    throw ExecFailure{base::Error(std::move(full), kExecError)};
  }

  // Evaluating a part moves node_ to that part. Code that may fail afterwards has to call this
  // again for the node it wants named in the message.
  void at(const Node& n) { node_ = &n; }

  void emit(std::string_view s) {
    if (w_.write(s)) return;
    outputPastLimit();
  }

  [[noreturn]] void outputPastLimit() {
    const size_t limit = w_.limit();
    // A limit that is a whole number of MiB is shown as such: 2097152 gives "2 MiB", whereas 1500
    // gives "1500 bytes".
    errorf("output exceeds the limit of " + (limit % (size_t{1} << 20) == 0
                                                 ? std::to_string(limit >> 20) + " MiB"
                                                 : std::to_string(limit) + " bytes"));
  }

  void checkStack() {
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    // The difference is taken in whichever direction is positive, so the check holds for stacks
    // growing up or down.
    uintptr_t used = stackBase_ > here ? stackBase_ - here : here - stackBase_;
    // Deep nesting of lists and parentheses uses stack without raising depth_, hence a limit in
    // bytes, 3 MiB, beside the limit in calls.
    if (used > kStackBudget) {
      errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
    }
  }

  // ---- variables
  Value varValue(std::string_view name) {
    // Searching from the top finds the innermost declaration first, so an inner $x hides an outer
    // one. Stopping at varBase_ keeps the variables of a calling template out of reach.
    for (size_t i = vars_.size(); i > varBase_; --i) {
      if (vars_[i - 1].name == name) {
        return vars_[i - 1].value;
      }
    }
    errorf("undefined variable: " + std::string(name));
  }
  void setVar(std::string_view name, const Value& v) {
    for (size_t i = vars_.size(); i > varBase_; --i) {
      if (vars_[i - 1].name == name) {
        // The value changes in the slot where the variable was declared, so an assignment inside
        // an if or range is still seen after the block ends.
        vars_[i - 1].value = v;
        return;
      }
    }
    errorf("undefined variable: " + std::string(name));
  }
  // Counts from the top starting at 1, the variable pushed last; n must lie between 1 and the
  // number of variables.
  void setTopVar(size_t n, const Value& v) { vars_[vars_.size() - n].value = v; }

  // ---- walking
  Flow walk(const Value& dot, const Node& node) {
    at(node);
    switch (node.type) {
      case NodeType::kAction: {
        const auto& a = static_cast<const ActionNode&>(node);
        // printEscaped has evaluated nothing when it returns false, so the general path below does
        // not run the pipeline twice. A pipeline that declares or assigns variables prints nothing
        // and skips both ways of printing.
        if (a.pipe->decl.empty() && printEscaped(dot, node, *a.pipe)) {
          return Flow::kNormal;
        }
        Value v = evalPipeline(dot, a.pipe.get());
        if (a.pipe->decl.empty()) {
          printValue(node, v);
        }
        return Flow::kNormal;
      }
      case NodeType::kBreak:
        return Flow::kBreak;
      case NodeType::kContinue:
        return Flow::kContinue;
      case NodeType::kComment:
        return Flow::kNormal;
      case NodeType::kIf:
      case NodeType::kWith:
        return walkIfOrWith(dot, static_cast<const BranchNode&>(node));
      case NodeType::kList: {
        checkStack();
        for (const auto& n : static_cast<const ListNode&>(node).nodes) {
          Flow f = walk(dot, *n);
          // A break or continue ends this list at once; the rest of the nodes are skipped and the
          // enclosing block decides.
          if (f != Flow::kNormal) {
            return f;
          }
        }
        return Flow::kNormal;
      }
      case NodeType::kRange:
        return walkRange(dot, static_cast<const RangeNode&>(node));
      case NodeType::kTemplate:
        walkTemplate(dot, static_cast<const TemplateNode&>(node));
        return Flow::kNormal;
      case NodeType::kText:
        emit(static_cast<const TextNode&>(node).text);
        return Flow::kNormal;
      default:
        errorf("unknown node: " + node.String());
    }
  }

  Flow walkIfOrWith(const Value& dot, const BranchNode& n) {
    // Taken before the pipeline runs, so that a variable declared in it, as in {{if $x := .H}}, is
    // visible in both branches and gone after the end.
    size_t mark = vars_.size();
    Value val = evalPipeline(dot, n.pipe.get());
    Flow f = Flow::kNormal;
    if (isTrue(val)) {
      // with makes the value the new dot; its else list, like both lists of an if, keeps the old
      // one.
      f = walk(n.type == NodeType::kWith ? val : dot, *n.list);
    } else if (n.elseList) {
      f = walk(dot, *n.elseList);
    }
    vars_.resize(mark);
    return f;
  }

  Flow rangeIteration(const RangeNode& r, size_t bodyMark, const Value& index, const Value& elem) {
    const auto& decl = r.pipe->decl;
    if (!decl.empty()) {
      // One variable receives the element; with two, the first receives the index and the second
      // the element.
      if (r.pipe->isAssign) {
        setVar(decl[0]->ident[0], decl.size() > 1 ? index : elem);
      } else {
        // evalPipeline pushed the declared variables in order, so with $i, $e the element variable
        // is at position 1 from the top and the index variable at 2. Writing into these slots in
        // each iteration saves pushing them again.
        setTopVar(1, elem);
      }
    }
    if (decl.size() > 1) {
      if (r.pipe->isAssign) {
        setVar(decl[1]->ident[0], elem);
      } else {
        setTopVar(2, index);
      }
    }
    Flow f = walk(elem, *r.list);
    // Drops what the body declared but keeps the range's own variables, which lie below bodyMark.
    vars_.resize(bodyMark);
    return f;
  }

  // Runs every iteration of a range over `list` in chunks on the offered runner and writes
  // their output in order. False, with nothing written, when a chunk failed or the output
  // would not fit: the caller then runs the range in one pass.
  bool runRangeInChunks(const RangeNode& r, const Value& list, size_t n) {
    const size_t bodyMark = vars_.size();
    // Rounded up: 130 items give (130 + 63) / 64 = 3 chunks of 64, 64 and 2.
    const size_t chunks = (n + kRangeChunk - 1) / kRangeChunk;
    const size_t room = w_.room();
    std::vector<std::string> out(chunks);
    // char rather than bool, since vector<bool> packs its flags into shared words and chunks on
    // different threads would then write the same memory.
    std::vector<char> failed(chunks, 0);
    (*parallel_)(chunks, [&](size_t c) {
      try {
        Writer cw(out[c], room);
        // Each chunk has its own executor, with a private variable stack and a stack base on the
        // thread that runs it. depth_ can start at 0, as a body with template calls isn't run this
        // way.
        Executor ex(set_, cw, *funcs_, missingKey_);
        ex.name_ = name_;
        ex.tree_ = tree_;
        // The copy already holds the range's own variables, so bodyMark is valid for it too.
        ex.vars_ = vars_;
        ex.varBase_ = varBase_;
        const size_t end = std::min(n, (c + 1) * kRangeChunk);
        for (size_t i = c * kRangeChunk; i < end; ++i) {
          // The index counts over the whole list, not within the chunk.
          ex.rangeIteration(r, bodyMark, Value::integer(static_cast<int32_t>(i)), list.index(i));
        }
      } catch (...) {
        // The exception stops here and just marks the chunk. The caller's one-pass run starts the
        // range afresh and reports a failure in its proper order, after the output that precedes
        // it.
        failed[c] = 1;
      }
    });
    size_t total = 0;
    for (size_t c = 0; c < chunks; ++c) {
      // Nothing has been emitted yet, so giving up here leaves the output as it was.
      if (failed[c]) return false;
      total += out[c].size();
    }
    if (total > room) return false;
    // The output is sized once, and each chunk goes as soon as it is written: a long range's
    // chunks would otherwise stay whole beside the output they make.
    w_.reserve(total);
    for (auto& o : out) {
      emit(o);
      // Swapping with an empty string gives the memory back, which clear() need not do.
      std::string().swap(o);
    }
    return true;
  }

  Flow walkRange(const Value& dot, const RangeNode& r, bool mayChunk = false) {
    at(r);
    // mark lies below the range's variables and bodyMark above them: each iteration cuts back to
    // bodyMark, the end of the range to mark.
    size_t mark = vars_.size();
    Value val = value::indirect(evalPipeline(dot, r.pipe.get()));
    size_t bodyMark = vars_.size();
    auto oneIteration = [&](const Value& index, const Value& elem) {
      return rangeIteration(r, bodyMark, index, elem);
    };
    bool ran = false;
    Kind k = val.kind();
    if (k == Kind::Array || k == Kind::List) {
      size_t n = val.len();
      // Indexes are 32-bit ints, hence the INT32_MAX bound. An assigning range is left out because
      // its variables live outside the loop and must hold the last item afterwards.
      if (mayChunk && n >= kChunkedRangeMin && n <= size_t{INT32_MAX} && !r.pipe->isAssign &&
          iterationsStandAlone(r.list.get()) && runRangeInChunks(r, val, n)) {
        ran = true;
        // Skips the plain loop below, while ran stays true so that the else list isn't walked.
        n = 0;
      }
      for (size_t i = 0; i < n; ++i) {
        ran = true;
        if (oneIteration(Value::integer(static_cast<int32_t>(i)), val.index(i)) == Flow::kBreak) {
          break;
        }
      }
    } else if (k == Kind::Map) {
      if (const auto* entries = val.entries()) {
        for (const auto& [key, e] : *entries) {
          ran = true;
          // The key takes the place of the index: with one variable it is not handed out, with two
          // it goes to the first.
          if (oneIteration(key, val.asElement(e)) == Flow::kBreak) {
            break;
          }
        }
      }
    } else if (value::isSignedKind(k) || value::isUnsignedKind(k)) {
      // An integer has no separate index and element, so {{range $i, $v := 3}} is an error.
      if (r.pipe->decl.size() > 1) {
        errorf("can't use " + describe(val) + " to iterate over more than one variable");
      }
      if (value::isSignedKind(k)) {
        // {{range 3}} yields 0, 1 and 2, each with the type of the number itself. Zero and
        // negative numbers yield nothing and lead to the else list.
        for (int64_t i = 0; i < val.intValue(); ++i) {
          ran = true;
          Value iv = Value::signedOf(val.type(), i);
          if (oneIteration(iv, iv) == Flow::kBreak) {
            break;
          }
        }
      } else {
        for (uint64_t i = 0; i < val.uintValue(); ++i) {
          ran = true;
          Value iv = Value::unsignedOf(val.type(), i);
          if (oneIteration(iv, iv) == Flow::kBreak) {
            break;
          }
        }
      }
    } else if (!val.absent()) {
      // Reached for a present value of another kind; an absent one counts as empty and leads to
      // the else list.
      errorf("range can't iterate over " + describe(val));
    }
    if (!ran && r.elseList) {
      walk(dot, *r.elseList);
    }
    vars_.resize(mark);
    return Flow::kNormal;
  }

  void walkTemplate(const Value& dot, const TemplateNode& t) {
    at(t);
    auto tree = set_.calledTree(t.name);
    // Two failures are kept apart: calledTree can report an error, or give a null tree when the
    // name isn't defined.
    if (!tree.ok()) {
      errorf(tree.error().message());
    }
    if (!*tree) {
      errorf("template " + quoteGo(t.name) + " not defined");
    }
    if (depth_ >= kMaxExecDepth) {
      errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
    }
    checkStack();
    // The argument is evaluated before name_, tree_ and varBase_ are switched, as it belongs to
    // the caller and may use the caller's variables.
    Value newDot = evalPipeline(dot, t.pipe.get());
    // Shared ownership keeps the tree alive during the walk, even if the set lets go of it
    // meanwhile.
    std::shared_ptr<const Tree> called = std::move(tree).value();
    // The called template sees only its own $.
    const std::string* savedName = name_;
    const Tree* savedTree = tree_;
    size_t savedBase = varBase_;
    size_t mark = vars_.size();
    // name_ will point at this copy, so it must live until the saved name is put back below.
    std::string calledName = t.name;
    name_ = &calledName;
    tree_ = called.get();
    varBase_ = vars_.size();
    vars_.push_back({"$", newDot});
    ++depth_;
    if (!called->root) {
      // node_ still points into the caller's tree, while tree_ is already the called one; asking
      // it for that node's position would mix the two.
      node_ = nullptr;
      errorf(quoteGo(calledName) + " is an incomplete or empty template");
    }
    walk(newDot, *called->root);
    --depth_;
    vars_.resize(mark);
    varBase_ = savedBase;
    name_ = savedName;
    tree_ = savedTree;
  }

  void printValue(const Node& n, const Value& vIn) {
    at(n);
    if (vIn.isPlainString()) {
      emit(vIn.str());
      return;
    }
    Value v = vIn;
    if (v.kind() == Kind::Reference || v.isBox()) {
      v = value::indirect(v);
    }
    if (v.absent()) {
      emit("<no value>");
      return;
    }
    if (v.isPlainString()) {
      emit(v.str());
      return;
    }
    if (v.kind() == Kind::Func || v.kind() == Kind::Queue) {
      // A function or queue is printed only if it has a String or Error method; String is tried
      // first.
      const value::Method* m = v.method("String");
      if (m == nullptr) {
        m = v.method("Error");
      }
      if (m == nullptr) {
        errorf("can't print " + n.String() + " of type " + v.typeName());
      }
    }
    // Kept between prints so that its memory is reused.
    scratch_.clear();
    appendValue(scratch_, v);
    emit(scratch_);
  }

  // Prints an action whose pipeline ends in string escapers (what the HTML escaper appends to
  // every action) by running the escapers on the text itself: the same output as calling their
  // function values in turn and printing the last one's string, without making a value of each.
  // False, with nothing evaluated, when the pipeline does not end so.
  bool printEscaped(const Value& dot, const Node& action, const PipeNode& pipe) {
    constexpr size_t kMaxEscapers = 8;
    const size_t n = pipe.cmds.size();
    EscapeOnto escapers[kMaxEscapers];
    size_t k = 0;
    // Walks back from the last command, so escapers[0] runs last. The k + 1 < n test leaves at
    // least the first command to be evaluated as a value. With {{.X | a | b}}, both being
    // escapers, b lands in escapers[0] and a in escapers[1], and just .X is evaluated.
    while (k + 1 < n && k < kMaxEscapers) {
      const CommandNode& c = *pipe.cmds[n - 1 - k];
      // An escaper must stand alone: with written arguments it has to go through an ordinary call.
      if (c.args.size() != 1 || c.args[0]->type != NodeType::kIdentifier) break;
      const FuncTable::Resolved* r = findFunc(static_cast<const IdentifierNode&>(*c.args[0]));
      if (r == nullptr || r->onto == nullptr) break;
      escapers[k++] = r->onto;
    }
    if (k == 0) return false;
    // Must come before the pipeline is evaluated, since printWritten evaluates it too, from its
    // start.
    if (k == 1 && escapers[0] == htmlEscaperOnto && printWritten(dot, action, pipe)) return true;
    checkStack();
    at(pipe);
    Value v;
    // Evaluates the commands before the escapers. If there are more than eight escapers, the ones
    // before the last eight are also run here, as ordinary function calls.
    for (size_t i = 0; i + k < n; ++i) {
      v = evalCommand(dot, *pipe.cmds[i], i > 0 ? &v : nullptr);
      if (v.isBox() && !v.type()->declaresOps()) {
        v = v.unbox();
      }
    }
    // Escapers call nothing, so the scratch texts of this thread are free until the print.
    // The last escaper writes straight into the output.
    thread_local std::string texts[2];
    // What an any parameter receives (v itself when present and not boxed: no copy).
    Value converted;
    const bool asIs = v.present() && !v.isBox();
    // An absent or boxed value goes through the conversion for an any parameter, so the escaper
    // sees what a normal call would hand it.
    if (!asIs) converted = validateType(v, value::anyType());
    const std::span<const Value> args(asIs ? &v : &converted, 1);
    std::string* cur = nullptr;
    if (k > 1) {
      cur = &texts[0];
      cur->clear();
      escapeArgsOnto(escapers[k - 1], args, *cur);
      // The two texts take turns as source and target, so that an escaper doesn't append to the
      // string it reads. For k = 3, escapers[2] fills texts[0], escapers[1] reads that into
      // texts[1], and escapers[0] below writes the output.
      for (size_t j = k - 1; j-- > 1;) {
        std::string* next = cur == &texts[0] ? &texts[1] : &texts[0];
        next->clear();
        escapers[j](*cur, ContentType::kPlain, *next);
        cur = next;
      }
    }
    at(action);
    const bool written = w_.writeWith([&](std::string& out) {
      if (cur == nullptr) {
        escapeArgsOnto(escapers[0], args, out);
      } else {
        escapers[0](*cur, ContentType::kPlain, out);
      }
    });
    if (!written) outputPastLimit();
    // A page's worth of text is kept for the next print; a huge one is let go.
    constexpr size_t kKeep = size_t{1} << 20;
    for (auto& t : texts) {
      if (t.capacity() > kKeep) std::string().swap(t);
    }
    return true;
  }

  // Prints an action whose pipeline ends in a call of a function with a writing form and then
  // the HTML text escaper by running the form straight into the output: what the escaper would
  // print of the trusted HTML the call returns. False, with nothing evaluated, when the pipeline
  // does not end so.
  bool printWritten(const Value& dot, const Node& action, const PipeNode& pipe) {
    const size_t n = pipe.cmds.size();
    if (n < 2) return false;
    const CommandNode& cmd = *pipe.cmds[n - 2];
    if (cmd.args[0]->type != NodeType::kIdentifier) return false;
    const auto& ident = static_cast<const IdentifierNode&>(*cmd.args[0]);
    const FuncTable::Resolved* found = findFunc(ident);
    // Up to this point nothing was evaluated, so returning false lets the general path start over.
    if (found == nullptr || found->write == nullptr || found->builtin) return false;
    checkStack();
    at(pipe);
    Value v;
    for (size_t i = 0; i + 2 < n; ++i) {
      v = evalCommand(dot, *pipe.cmds[i], i > 0 ? &v : nullptr);
      if (v.isBox() && !v.type()->declaresOps()) {
        v = v.unbox();
      }
    }
    // With {{.X | f | escaper}} n is 3, and the value of .X becomes the last argument of f; with
    // {{f .X | escaper}} n is 2 and nothing is piped in.
    const Value* final = n > 2 ? &v : nullptr;
    at(ident);
    Callee c;
    c.func = found->fn;
    const Args argNodes = Args(cmd.args).subspan(1);
    const CallShape shape = checkCall(c, ident.ident, argNodes, final);
    ArgVector argv;
    evalArgs(dot, c, shape, argNodes, final, argv);
    at(action);
    base::Status st = base::OkStatus();
    const bool written = w_.writeWith([&](std::string& out) {
      const size_t before = out.size();
      st = (*found->write)(std::span<const Value>(argv.data(), argv.size()), out);
      // Cuts off what the function wrote before it failed, so no partial text stays in the output.
      if (!st.ok()) out.resize(before);
    });
    // Tested before written, so a failing function is reported with its own message and not as a
    // full output.
    if (!st.ok()) {
      at(cmd);
      errorf("error calling " + ident.ident + ": " + st.error().message());
    }
    if (!written) outputPastLimit();
    return true;
  }

  static std::string describe(const Value& v) {
    std::string s;
    appendValue(s, v);
    return s;
  }

  // ---- evaluation
  Value evalPipeline(const Value& dot, const PipeNode* pipe) {
    if (pipe == nullptr) {
      // A {{template}} call without an argument has no pipeline; the called template's dot is then
      // absent.
      return Value();
    }
    checkStack();
    at(*pipe);
    Value v;
    bool have = false;
    for (const auto& cmd : pipe->cmds) {
      // v is passed as the last argument and then replaced; the assignment happens after the call
      // returns, so the pointer stays good throughout.
      v = evalCommand(dot, *cmd, have ? &v : nullptr);
      have = true;
      // An any value yields what it holds.
      if (v.isBox() && !v.type()->declaresOps()) {
        v = v.unbox();
      }
    }
    // Each name gets the same value, so a range with two variables pushes the whole list twice;
    // rangeIteration overwrites both before the body sees them.
    for (const auto& var : pipe->decl) {
      if (pipe->isAssign) {
        setVar(var->ident[0], v);
      } else {
        vars_.push_back({var->ident[0], v});
      }
    }
    return v;
  }

  void notAFunction(Args args, const Value* final) {
    // args counts the word itself, so more than one means that something was written after it.
    if (args.size() > 1 || final != nullptr) {
      errorf("can't give argument to non-function " + args[0]->String());
    }
  }

  Value evalCommand(const Value& dot, const CommandNode& cmd, const Value* final) {
    const Node& first = *cmd.args[0];
    Args args(cmd.args);
    // These node types either accept arguments or, like a pipeline in parentheses, are evaluated
    // by their own method. The constants and dot, which take none, come in the second switch.
    switch (first.type) {
      case NodeType::kField:
        return evalFieldNode(dot, static_cast<const FieldNode&>(first), args, final);
      case NodeType::kChain:
        return evalChainNode(dot, static_cast<const ChainNode&>(first), args, final);
      case NodeType::kIdentifier:
        return evalFunction(dot, static_cast<const IdentifierNode&>(first), cmd, args, final);
      case NodeType::kPipe:
        notAFunction(args, final);
        return evalPipeline(dot, static_cast<const PipeNode*>(&first));
      case NodeType::kVariable:
        return evalVariableNode(dot, static_cast<const VariableNode&>(first), args, final);
      default:
        break;
    }
    at(first);
    notAFunction(args, final);
    switch (first.type) {
      case NodeType::kBool:
        return Value::boolean(static_cast<const BoolNode&>(first).val);
      case NodeType::kDot:
        return dot;
      case NodeType::kNil:
        errorf("nil is not a command");
      case NodeType::kNumber:
        return idealConstant(static_cast<const NumberNode&>(first));
      case NodeType::kString:
        return Value::string(static_cast<const StringNode&>(first).text);
      default:
        errorf("can't evaluate command " + quoteGo(first.String()));
    }
  }

  Value idealConstant(const NumberNode& c) {
    at(c);
    if (c.isComplex) {
      errorf("complex constants are not supported: " + c.text);
    }
    // Spelling decides: 1.0 and 1e3 become floats although both are whole numbers, while 1000
    // stays an int. Character constants and hexadecimal integers such as 0x1E are exempt.
    if (c.isFloat && !isHexInt(c.text) && !c.isChar &&
        c.text.find_first_of(".eEpP") != std::string::npos) {
      return Value::float64(c.floatVal);
    }
    if (c.isInt) {
      // Template ints have 32 bits, so 2147483647 is the largest constant and 2147483648 is an
      // error.
      if (c.intVal < INT32_MIN || c.intVal > INT32_MAX) {
        errorf(c.text + " overflows int");
      }
      return Value::integer(static_cast<int32_t>(c.intVal));
    }
    if (c.isUint) {
      errorf(c.text + " overflows int");
    }
    return Value();
  }

  Value evalFieldNode(const Value& dot, const FieldNode& f, Args args, const Value* final) {
    at(f);
    return evalFieldChain(dot, dot, f, f.ident, args, final);
  }

  Value evalChainNode(const Value& dot, const ChainNode& chain, Args args, const Value* final) {
    at(chain);
    if (chain.field.empty()) {
      errorf("internal error: no fields in evalChainNode");
    }
    if (chain.node->type == NodeType::kNil) {
      errorf("indirection through explicit nil in " + chain.String());
    }
    // A null type asks for the value as it is, with no conversion to a parameter type.
    Value pipe = evalArg(dot, nullptr, *chain.node);
    return evalFieldChain(dot, pipe, chain, chain.field, args, final);
  }

  Value evalVariableNode(const Value& dot, const VariableNode& v, Args args, const Value* final) {
    at(v);
    Value val = varValue(v.ident[0]);
    if (v.ident.size() == 1) {
      notAFunction(args, final);
      return val;
    }
    return evalFieldChain(dot, val, v, std::span<const std::string>(v.ident).subspan(1), args,
                          final);
  }

  Value evalFieldChain(const Value& dot, const Value& first, const Node& node,
                       std::span<const std::string> ident, Args args, const Value* final) {
    size_t n = ident.size();
    // Arguments belong to the last name: in .A.B 1 the field A is read without arguments and B
    // receives the 1.
    if (n == 1) {
      return evalField(dot, ident[0], node, args, final, first);
    }
    Value receiver = evalField(dot, ident[0], node, {}, nullptr, first);
    for (size_t i = 1; i + 1 < n; ++i) {
      receiver = evalField(dot, ident[i], node, {}, nullptr, receiver);
    }
    return evalField(dot, ident[n - 1], node, args, final, receiver);
  }

  // Whether a record type has the field, directly or promoted from an embedded record: a nil
  // reference to it then reports the nil pointer, not a missing field.
  static bool recordHasField(const Type* t, std::string_view name, int depth = 0) {
    // Types can embed one another in a circle through references, so the depth is capped to end
    // the recursion.
    if (depth > 16) {
      return false;
    }
    for (const auto& f : t->fields()) {
      if (f.name == name) {
        return true;
      }
      const Type* e = f.embedded && f.type != nullptr && f.type->kind() == Kind::Reference
                          ? f.type->elem()
                          : f.type;
      if (f.embedded && e != nullptr && e->kind() == Kind::Record &&
          recordHasField(e, name, depth + 1)) {
        return true;
      }
    }
    return false;
  }

  Value evalField(const Value& dot, const std::string& fieldName, const Node& node, Args args,
                  const Value* final, const Value& receiverIn) {
    // Missing data spreads quietly: .A.B with no A gives an absent value instead of an error,
    // unless missing keys are set to be errors.
    if (receiverIn.absent()) {
      if (missingKey_ == MissingKey::kError) {
        errorf("nil data; no entry for key " + quoteGo(fieldName));
      }
      return Value();
    }
    // The receiver's type as written in messages (only built on error).
    auto typName = [&receiverIn] { return receiverIn.typeName(); };
    bool isNil = false;
    // receiver may refer to the value stored in held, and a method call below points at receiver,
    // so both stay in scope until the result is returned.
    std::optional<Value> held;
    const Value& receiver = indirectInPlace(receiverIn, held, &isNil);
    if (receiver.isBox() && isNil) {
      errorf("nil pointer evaluating " + typName() + "." + fieldName);
    }
    // Methods come before fields and map keys of the same name. A method that is not visible is
    // passed over and the search goes on.
    if (const value::Method* m = methodOf(receiver, fieldName); m != nullptr && m->visible()) {
      Callee c;
      c.method = m;
      c.receiver = &receiver;
      return evalCall(dot, c, false, node, fieldName, args, final);
    }
    bool hasArgs = args.size() > 1 || final != nullptr;
    switch (receiver.kind()) {
      case Kind::Record: {
        auto f = receiver.field(fieldName);
        if (f.found) {
          if (f.hidden) {
            errorf(fieldName + " is an unexported field of struct type " + typName());
          }
          if (hasArgs) {
            errorf(fieldName + " has arguments but cannot be invoked as function");
          }
          return f.value;
        }
        // The name leads through an embedded reference that is null, which is reported apart from
        // a field that doesn't exist.
        if (f.nilEmbedded) {
          errorf("nil pointer evaluating " + typName() + "." + fieldName);
        }
        break;
      }
      case Kind::Map:
        if (receiver.keyFits(value::stringType())) {
          if (hasArgs) {
            errorf(fieldName + " is not a method but has arguments");
          }
          Value result = receiver.lookup(std::string_view(fieldName));
          if (result.absent()) {
            // A missing key follows the option given to the execution: kInvalid leaves the result
            // absent, kZero gives the zero value of the map's element type, and kError stops the
            // execution.
            switch (missingKey_) {
              case MissingKey::kInvalid:
                break;
              case MissingKey::kZero:
                result = zeroValue(receiver.type()->elem());
                break;
              case MissingKey::kError:
                errorf("map has no entry for key " + quoteGo(fieldName));
            }
          }
          return result;
        }
        break;
      case Kind::Reference: {
        const Type* et = receiver.type()->elem();
        // A record type without such a field falls out to the message about the field; a null
        // reference to a record that has it reports the null pointer.
        if (et != nullptr && et->kind() == Kind::Record && !recordHasField(et, fieldName)) {
          break;
        }
        if (isNil) {
          errorf("nil pointer evaluating " + typName() + "." + fieldName);
        }
        break;
      }
      default:
        break;
    }
    errorf("can't evaluate field " + fieldName + " in type " + typName());
  }

  // What the function table resolves a name of the tree to, remembered per thread for each
  // node and table (a slot is trusted only when the name it found is the node's).
  const FuncTable::Resolved* findFunc(const IdentifierNode& ident) {
    struct Slot {
      uint64_t table = 0;
      const IdentifierNode* node = nullptr;
      const std::pair<const std::string_view, FuncTable::Resolved>* found = nullptr;
    };
    thread_local Slot slots[256];
    // The low four address bits say little because of alignment and are shifted off; the next
    // eight pick one of the 256 slots.
    Slot& slot = slots[(reinterpret_cast<uintptr_t>(&ident) >> 4) & 255];
    // The order of the tests matters: a fresh slot has a null node, so the comparison stops before
    // found is read. The name is compared because a new node can get the address of a freed one.
    if (slot.table == funcs_->id && slot.node == &ident && slot.found->first == ident.ident) {
      return &slot.found->second;
    }
    const auto* found = funcs_->findEntry(ident.ident);
    if (found == nullptr) return nullptr;
    slot = Slot{funcs_->id, &ident, found};
    return &found->second;
  }

  // The method a receiver has of that name, as Value::method finds it, remembered per thread
  // for each (receiver type, addressability, name of a node). Types live as long as the
  // process; a slot is trusted only while the type has as many methods as when it was filled
  // and its copy of the name is the node's.
  static const value::Method* methodOf(const Value& receiver, const std::string& name) {
    const Type* t = receiver.type();
    if (t == nullptr || receiver.isBox()) return receiver.method(name);
    const bool addressable = receiver.addressable();
    struct Slot {
      const Type* type = nullptr;
      bool addressable = false;
      size_t methods = 0;
      const std::string* key = nullptr;
      std::string name;
      const value::Method* method = nullptr;
    };
    thread_local Slot slots[256];
    const uintptr_t h = reinterpret_cast<uintptr_t>(&name) ^ (reinterpret_cast<uintptr_t>(t) >> 3);
    Slot& slot = slots[(h >> 4) & 255];
    size_t methods = t->methods().size();
    // The count for a reference joins two numbers: 2 methods on the reference and 3 on its target
    // give 2 + (3 << 32), so a change in either one makes the slot stale.
    if (t->kind() == Kind::Reference && t->elem() != nullptr) {
      methods += t->elem()->methods().size() << 32;
    }
    if (slot.type == t && slot.addressable == addressable && slot.methods == methods &&
        slot.key == &name && slot.name == name) {
      return slot.method;
    }
    // A null result is stored as well, so repeated reads of a plain field skip the method search
    // too.
    const value::Method* m = receiver.method(name);
    slot.type = t;
    slot.addressable = addressable;
    slot.methods = methods;
    slot.key = &name;
    slot.name = name;
    slot.method = m;
    return m;
  }

  Value evalFunction(const Value& dot, const IdentifierNode& ident, const Node& cmd, Args args,
                     const Value* final) {
    at(ident);
    const std::string& name = ident.ident;
    const FuncTable::Resolved* found = findFunc(ident);
    if (found == nullptr || found->fn == nullptr) {
      errorf(quoteGo(name) + " is not a defined function");
    }
    Callee c;
    c.func = found->fn;
    return evalCall(dot, c, found->builtin, cmd, name, args, final);
  }

  using ArgVector = boost::container::small_vector<Value, 6>;

  // What the checks of a call find: how many arguments it takes in all and how many of them are
  // fixed ones.
  struct CallShape {
    size_t numIn = 0;
    size_t numFixed = 0;
  };

  CallShape checkCall(const Callee& fn, const std::string& name, Args argNodes,
                      const Value* final) {
    const auto& params = fn.params();
    CallShape shape;
    // The piped value counts as an argument, although it has no node.
    shape.numIn = argNodes.size() + (final != nullptr ? 1 : 0);
    shape.numFixed = argNodes.size();
    if (fn.variadic()) {
      // The last parameter of a variadic function is the list that collects the rest, so with
      // (string, any...) one argument is fixed.
      shape.numFixed = params.empty() ? 0 : params.size() - 1;
      if (shape.numIn < shape.numFixed) {
        errorf("wrong number of args for " + name + ": want at least " +
               std::to_string(shape.numFixed) + " got " + std::to_string(argNodes.size()));
      }
    } else if (shape.numIn != params.size()) {
      errorf("wrong number of args for " + name + ": want " + std::to_string(params.size()) +
             " got " + std::to_string(shape.numIn));
    }
    if (!goodResults(fn.results())) {
      errorf("can't call method/function " + quoteGo(name) + " with " +
             std::to_string(fn.results().size()) + " results");
    }
    return shape;
  }

  static const Type* paramType(const Callee& fn, const CallShape& shape, size_t i) {
    const auto& params = fn.params();
    // Arguments from numFixed on go into the variadic list and are checked against its element
    // type.
    if (fn.variadic() && i >= shape.numFixed) {
      const Type* lt = params.back();
      return lt->elem() != nullptr ? lt->elem() : value::anyType();
    }
    return params[i];
  }

  // The arguments of a checked call, as its parameters take them.
  void evalArgs(const Value& dot, const Callee& fn, const CallShape& shape, Args argNodes,
                const Value* final, ArgVector& argv) {
    for (size_t i = 0; i < argNodes.size(); ++i) {
      argv.push_back(evalArg(dot, paramType(fn, shape, i), *argNodes[i]));
    }
    if (final != nullptr) {
      const auto& params = fn.params();
      const Type* t = params.back();
      if (fn.variadic()) {
        // The piped value comes last, at index numIn - 1. For (string, any...) and {{"a" | f}}
        // that index is 0, below a numFixed of 1, so it fills the string parameter and not the
        // list.
        t = shape.numIn - 1 < shape.numFixed ? params[shape.numIn - 1]
                                             : paramType(fn, shape, shape.numFixed);
      }
      argv.push_back(validateType(*final, t));
    }
  }

  Value evalCall(const Value& dot, const Callee& fn, bool isBuiltin, const Node& node,
                 const std::string& name, Args args, const Value* final) {
    // args starts with the function's own name; it is empty when a field or function is read as an
    // argument or as an inner part of a chain.
    Args argNodes = args.empty() ? args : args.subspan(1);
    const CallShape shape = checkCall(fn, name, argNodes, final);

    // and/or evaluate their operands one at a time and stop at the first
    // that decides the result.
    if (isBuiltin && (name == "and" || name == "or")) {
      Value v;
      for (const auto& arg : argNodes) {
        v = evalArg(dot, value::anyType(), *arg);
        // For or the first true operand decides, for and the first false one; the operands after
        // it aren't evaluated. If none decides, the last operand is the result, a piped value
        // counting as the last.
        if (isTrue(v) == (name == "or")) {
          return v;
        }
      }
      if (final != nullptr) {
        v = *final;
      }
      return v;
    }

    ArgVector argv;
    evalArgs(dot, fn, shape, argNodes, final, argv);

    if (isBuiltin && name == "call") {
      // The value to call is argv[0] and its arguments follow; the text of its node serves the
      // messages.
      std::string callee = argNodes.empty() ? std::string("<nil>") : argNodes[0]->String();
      std::span<const Value> all(argv.data(), argv.size());
      auto r =
          callFunction(callee, argv.empty() ? Value() : argv[0], all.subspan(argv.empty() ? 0 : 1));
      if (!r.ok()) {
        at(node);
        errorf("error calling call: " + r.error().message());
      }
      return std::move(r).value();
    }

    auto r = fn.call(std::span<const Value>(argv.data(), argv.size()));
    if (!r.ok()) {
      // Evaluating the arguments moved node_, so it is set back to the call before the error is
      // built.
      at(node);
      errorf("error calling " + name + ": " + r.error().message());
    }
    return std::move(r).value();
  }

  // Problems come back as errors and not through errorf, so evalCall can put "error calling call"
  // in front of them.
  base::Result<Value> callFunction(const std::string& name, const Value& fnIn,
                                   std::span<const Value> args) {
    Value fnv = fnIn;
    while (fnv.isBox() && !fnv.boxEmpty()) {
      fnv = fnv.unbox();
    }
    if (fnv.absent() || fnv.boxEmpty()) {
      return base::Error("call of nil");
    }
    const value::Func* f = fnv.funcData();
    if (fnv.kind() != Kind::Func) {
      return base::Error("non-function " + name + " of type " + fnv.typeName());
    }
    if (f == nullptr) {
      return base::Error("call of nil");
    }
    if (!goodResults(f->results)) {
      return base::Error("can't call method/function " + quoteGo(name) + " with " +
                         std::to_string(f->results.size()) + " results");
    }
    size_t numIn = f->params.size();
    if (f->variadic) {
      // With 3 parameters, 2 of them fixed, 1 argument is refused (1 + 1 < 3), while 2 are enough
      // and leave the variadic part empty.
      if (args.size() + 1 < numIn) {
        return base::Error("wrong number of args for " + name + ": got " +
                           std::to_string(args.size()) + " want at least " +
                           std::to_string(numIn - 1));
      }
    } else if (args.size() != numIn) {
      return base::Error("wrong number of args for " + name + ": got " +
                         std::to_string(args.size()) + " want " + std::to_string(numIn));
    }
    std::vector<Value> argv;
    argv.reserve(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      const Type* argType = f->params.empty() ? value::anyType() : f->params.back();
      if (!f->variadic || i + 1 < numIn) {
        argType = f->params[i];
      } else if (argType->elem() != nullptr) {
        argType = argType->elem();
      }
      Value arg = args[i];
      while (arg.isBox() && !arg.boxEmpty()) {
        arg = arg.unbox();
      }
      auto prepared = prepareArg(arg, argType);
      if (!prepared.ok()) {
        return base::Error("arg " + std::to_string(i) + ": " + prepared.error().message());
      }
      argv.push_back(std::move(prepared).value());
    }
    return f->call(argv);
  }

  static base::Result<Value> prepareArg(const Value& v, const Type* argType) {
    if (v.absent() || v.boxEmpty()) {
      if (!canBeNil(argType)) {
        return base::Error("value is nil; should be of type " + argType->displayName());
      }
      return argType->kind() == Kind::Box ? Value() : zeroValue(argType);
    }
    if (value::assignable(v.type(), argType)) {
      return v;
    }
    Kind k = v.kind();
    Kind ak = argType->kind();
    bool intLike = value::isSignedKind(k) || value::isUnsignedKind(k);
    bool argIntLike = value::isSignedKind(ak) || value::isUnsignedKind(ak);
    // Between integer types the value is converted to the parameter's type, which validateType
    // doesn't do; other mismatches are errors.
    if (intLike && argIntLike) {
      if (value::isSignedKind(ak)) {
        return Value::signedOf(argType,
                               v.isInt() ? v.intValue() : static_cast<int64_t>(v.uintValue()));
      }
      return Value::unsignedOf(argType,
                               v.isUint() ? v.uintValue() : static_cast<uint64_t>(v.intValue()));
    }
    return base::Error("value has type " + v.typeName() + "; should be " + argType->displayName());
  }

  Value validateType(const Value& vIn, const Type* typ) {
    Value v = vIn;
    if (v.absent()) {
      // A null type stands for no requirement, so even an absent value is passed on.
      if (typ == nullptr) {
        return v;
      }
      if (canBeNil(typ)) {
        return typ->kind() == Kind::Box ? Value() : zeroValue(typ);
      }
      errorf("invalid value; expected " + typ->displayName());
    }
    if (v.isBox() && typ != nullptr && isEmptyInterface(typ)) {
      // An any parameter receives what the box holds.
      return v.unbox();
    }
    if (typ == nullptr || value::assignable(v.type(), typ)) {
      return v;
    }
    if (v.isBox() && !v.boxEmpty()) {
      v = v.unbox();
      if (value::assignable(v.type(), typ)) {
        return v;
      }
    }
    // A reference is followed when the parameter takes what it points to. The step after it goes
    // the other way: an addressable record is passed by reference when the parameter wants one.
    if (v.kind() == Kind::Reference && value::assignable(v.type()->elem(), typ)) {
      Value d = v.deref();
      if (d.absent()) {
        errorf("dereference of nil pointer of type " + typ->displayName());
      }
      return d;
    }
    if (v.kind() == Kind::Record && v.addressable() &&
        value::assignable(value::refTo(v.type()), typ)) {
      return Value::reference(value::refTo(v.type()), v.objectPtr());
    }
    errorf("wrong type for value; expected " + typ->displayName() + "; got " + v.typeName());
  }

  // Nodes whose type is known after evaluation are evaluated first and then checked. Literals are
  // handled further down, where the parameter's type decides what they become: 1 gives a float for
  // a float parameter and an int for an any parameter.
  Value evalArg(const Value& dot, const Type* typ, const Node& n) {
    at(n);
    switch (n.type) {
      case NodeType::kDot:
        return validateType(dot, typ);
      case NodeType::kNil:
        if (typ == nullptr || canBeNil(typ)) {
          return typ == nullptr || typ->kind() == Kind::Box ? Value() : zeroValue(typ);
        }
        errorf("cannot assign nil to " + typ->displayName());
      case NodeType::kField:
        return validateType(evalFieldNode(dot, static_cast<const FieldNode&>(n), {}, nullptr), typ);
      case NodeType::kVariable:
        return validateType(evalVariableNode(dot, static_cast<const VariableNode&>(n), {}, nullptr),
                            typ);
      case NodeType::kPipe:
        return validateType(evalPipeline(dot, static_cast<const PipeNode*>(&n)), typ);
      case NodeType::kIdentifier: {
        const auto& id = static_cast<const IdentifierNode&>(n);
        return validateType(evalFunction(dot, id, id, {}, nullptr), typ);
      }
      case NodeType::kChain:
        return validateType(evalChainNode(dot, static_cast<const ChainNode&>(n), {}, nullptr), typ);
      default:
        break;
    }
    if (typ == nullptr) {
      return evalEmptyInterface(dot, n);
    }
    Kind k = typ->kind();
    const auto* num = nodeAs<NumberNode>(&n);
    if (k == Kind::Bool) {
      if (const auto* b = nodeAs<BoolNode>(&n)) {
        // A bool type other than the basic one gets the value under its own type.
        return typ == value::boolType() ? Value::boolean(b->val)
                                        : Value::retyped(typ, Value::boolean(b->val));
      }
      errorf("expected bool; found " + n.String());
    }
    if (value::isFloatKind(k)) {
      if (num != nullptr && num->isFloat) {
        return Value::floatOf(typ, num->floatVal);
      }
      errorf("expected float; found " + n.String());
    }
    if (value::isSignedKind(k)) {
      if (num != nullptr && num->isInt) {
        return Value::signedOf(typ, num->intVal);
      }
      errorf("expected integer; found " + n.String());
    }
    if (value::isUnsignedKind(k)) {
      if (num != nullptr && num->isUint) {
        return Value::unsignedOf(typ, num->uintVal);
      }
      errorf("expected unsigned integer; found " + n.String());
    }
    if (k == Kind::String) {
      if (const auto* s = nodeAs<StringNode>(&n)) {
        return Value::stringOf(typ, s->text);
      }
      errorf("expected string; found " + n.String());
    }
    if (isEmptyInterface(typ)) {
      return evalEmptyInterface(dot, n);
    }
    errorf("can't handle " + n.String() + " for arg of type " + typ->displayName());
  }

  // With no parameter type to steer it, a literal takes its natural type; numbers follow the rules
  // of idealConstant.
  Value evalEmptyInterface(const Value& dot, const Node& n) {
    at(n);
    switch (n.type) {
      case NodeType::kBool:
        return Value::boolean(static_cast<const BoolNode&>(n).val);
      case NodeType::kDot:
        return dot;
      case NodeType::kNumber:
        return idealConstant(static_cast<const NumberNode&>(n));
      case NodeType::kString:
        return Value::string(static_cast<const StringNode&>(n).text);
      default:
        errorf("can't handle assignment of " + n.String() + " to empty interface argument");
    }
  }

  TemplateSet& set_;
  Writer& w_;
  // Not owned; the caller of executeTree has to keep the table alive during the run.
  const FuncTable* funcs_;
  MissingKey missingKey_;
  const std::string* name_ = nullptr;
  const Tree* tree_ = nullptr;
  const Node* node_ = nullptr;
  boost::container::small_vector<Var, 8> vars_;
  // Index of the $ of the template now running; entries below it belong to its callers.
  size_t varBase_ = 0;
  int depth_ = 0;
  uintptr_t stackBase_ = 0;
  std::string scratch_;
  // The runner taken up by run. It stays null in the executors of chunks, which enter through
  // rangeIteration, so a range inside a chunk is not split again.
  const ParallelFor* parallel_ = nullptr;
};

}  // namespace

// Scopes nest: each saves the offer it finds and its destructor puts that back. They must
// therefore end in reverse order, on the thread that made them, as the offer is per thread.
ParallelRangeScope::ParallelRangeScope(const ParallelFor* run) : saved_(offeredParallel) {
  offeredParallel = run;
}

ParallelRangeScope::~ParallelRangeScope() { offeredParallel = saved_; }

base::Status executeTree(TemplateSet& set, const std::string& name, const Tree& tree,
                         const FuncTable& funcs, MissingKey missingKey, Writer& w,
                         const value::Value& data) {
  Executor ex(set, w, funcs, missingKey);
  try {
    ex.run(name, tree, data);
  } catch (const ExecFailure& f) {
    // Other exceptions pass through to the caller. Text written before the failure stays with the
    // writer; nothing here takes it back.
    return f.error;
  }
  return base::OkStatus();
}

base::Status executeTree(TemplateSet& set, const std::string& name,
                         std::shared_ptr<const Tree> tree, Writer& w, const value::Value& data) {
  std::shared_ptr<const FuncTable> funcs;
  MissingKey missingKey;
  {
    // The lock covers just the copying and is free again while the template runs. The shared
    // pointer keeps this run's function table alive if the set gets another.
    std::shared_lock lock(set.mu);
    funcs = set.funcs;
    missingKey = set.missingKey;
  }
  return executeTree(set, name, *tree, *funcs, missingKey, w, data);
}

}  // namespace vorn::gotmpl
