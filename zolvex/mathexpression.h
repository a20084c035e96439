// The evaluator behind one handle of the expression library: its stack
// interface, the evaluator objects that make up a postfix program, and the
// error type. Nothing here crosses the library boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

// Maps every byte as names typed by people are compared throughout the
// system: case ignored, the Cyrillic look-alikes of Latin letters read as
// those letters, tab as a blank, "№" as "#".
std::string FoldText(std::string_view text);

// An error of the library: a list of records, one per error raised here.
class MATExceptions {
public:
    struct Record {
        std::string message;
        // Where it was raised, for diagnosis only.
        std::uint_least32_t line;
        std::uint_least32_t column;
        const char *file;
        const char *function;
    };

    explicit MATExceptions(std::string message,
                           std::source_location where = std::source_location::current());

    // Each message followed by "> ".
    std::string text() const;
    const std::vector<Record> &records() const { return records_; }

private:
    std::vector<Record> records_;
};

// What an evaluator object takes its operands from.
class IMathExprStack {
public:
    virtual ~IMathExprStack() = default;
    // The value of the next operand below.
    virtual double pop() = 0;
};

class IMathExprEvaluator {
public:
    virtual ~IMathExprEvaluator() = default;
    // Quoted in error messages.
    virtual std::string_view usage() const = 0;
    virtual double evaluate(IMathExprStack &stack) = 0;
};

class IMathOperator : public IMathExprEvaluator {
public:
    virtual int precedence() const = 0;
    // First character plus 256 times the second.
    virtual int symbolCode() const = 0;
};

class IMathFunction : public IMathExprEvaluator {
public:
    virtual std::string_view name() const = 0;
};

class MathExpression : public IMathExprStack {
public:
    MathExpression();
    ~MathExpression() override;
    MathExpression(const MathExpression &) = delete;
    MathExpression &operator=(const MathExpression &) = delete;

    // 1 when bound, 0 when refused.
    int addVar(const char *name, const double *values);
    // A caller's own operator or function, searched after those already
    // there; the program calls its evaluate as it stands.
    void addOperator(std::unique_ptr<IMathOperator> op);
    void addFunction(std::unique_ptr<IMathFunction> function);
    // Throws MATExceptions; on success the expression counts as parsed.
    void setExpression(const char *text);
    // 0.0 while nothing is parsed; throws MATExceptions. Runs the compiled
    // program where there is one, else evaluateObjects.
    double evaluate();
    // The same through the objects themselves: the last item evaluated,
    // each taking its operands from the items below it.
    double evaluateObjects();
    // A program that the export computes itself as *x * a + b, with no
    // branch to tell which: one linear form of a variable, or a constant
    // or one variable as *x * 1 + -0, which is *x itself (a signalling NaN
    // comes out quiet). x is none for any other program.
    struct Quick {
        const double *x = nullptr;
        double a = 0, b = 0;
    };
    const Quick &quick() const { return quick_; }

    double pop() override;

    class VariableEvaluator final : public IMathExprEvaluator {
    public:
        explicit VariableEvaluator(const double *value) : value_(value) {}
        std::string_view usage() const override { return {}; }
        double evaluate(IMathExprStack &) override { return *value_; }
        const double *address() const { return value_; }

    private:
        const double *value_;
    };

    // A variable x and numbers joined by + - * / into x*a + b, computed
    // and with its coefficients combined operator by operator as muParser's
    // optimiser does, so that both give the same doubles: A*1000/3.6 is
    // A*(1000/3.6) + 0/3.6, and A*2 is A*2 + 0 (+0 where A is -0).
    class LinearEvaluator final : public IMathExprEvaluator {
    public:
        LinearEvaluator(const double *x, double a, double b) : x_(x), k_{a, b} {}
        void set(const double *x, double a, double b)
        {
            x_ = x;
            k_[0] = a;
            k_[1] = b;
        }
        std::string_view usage() const override { return {}; }
        double evaluate(IMathExprStack &) override { return value(); }
        double value() const { return *x_ * k_[0] + k_[1]; }
        const double *x() const { return x_; }
        double a() const { return k_[0]; }
        double b() const { return k_[1]; }
        const double *coefficients() const { return k_; } // a, b

    private:
        const double *x_;
        double k_[2];
    };

private:
    Quick quick_; // first, beside the object's start: one load from the handle
    struct Item {
        IMathExprEvaluator *evaluator; // none for a number
        double value;
        bool evaluated;
        std::int8_t arity;  // operands it pops; -1 for a caller's own object
        std::uint8_t code;  // its OpCode
        std::int32_t first; // once evaluated: the lowest item it took
    };
    struct Variable {
        std::string name;
        std::int32_t count;
        std::unique_ptr<VariableEvaluator> evaluator;
    };
    struct Pending; // an entry of the operator stack while parsing
    // An item waiting for its operands while the objects evaluate: where
    // its next operand lies and how many it still takes.
    struct Frame {
        std::int32_t index;
        std::int32_t below;
        std::int32_t wanted;
    };
    // One step of the compiled program over an accumulator: its operation
    // and operands, each a double of the constants or of the caller.
    struct Instruction {
        std::uint16_t code;
        std::int32_t count; // of an array
        const double *a;
        const double *b; // an array's first element
    };

    void parse(const std::string &text);
    void readNumber(const std::string &text, std::size_t &pos);
    void pushVariable(std::string &identifier);
    void push(IMathExprEvaluator *evaluator);
    void moveToProgram(std::vector<Pending> &stack);
    bool foldLinear(IMathExprEvaluator *op);
    void foldConstant();
    void tryProgram();
    void compile();
    double run();
    double evaluateProgram();
    double evaluateItem(std::int32_t index);
    void readyOperands(std::int32_t index);
    double apply(std::int32_t index);
    IMathOperator *findOperator(int symbolCode) const;
    IMathFunction *findFunction(std::string_view name) const;
    const Variable *findVariable(std::string_view name) const;

    std::vector<std::unique_ptr<IMathOperator>> operators_;
    std::vector<int> symbolCodes_; // of operators_, asked once
    std::vector<std::unique_ptr<IMathFunction>> functions_;
    std::vector<Variable> variables_;
    std::unique_ptr<IMathOperator> negation_; // the minus that has no left operand
    std::vector<Item> program_;
    std::vector<Item> work_;
    // While parsing built-in objects only: the program with every value
    // found so far, so that trying an item evaluates only the item itself.
    std::vector<Item> tried_;
    std::vector<const IMathExprEvaluator *> callerObjectList_; // added by the caller
    bool callerObjects_ = false; // the program holds one of them
    std::vector<Item> *items_ = &work_; // what pop takes from
    std::int32_t stackIndex_ = -1;
    std::string text_;
    std::vector<Frame> frames_;
    std::int32_t nesting_ = 0; // evaluations inside a caller's object
    std::int32_t parsed_ = 0;

    bool compiled_ = false;
    std::vector<Instruction> code_;
    std::vector<double> constants_;
    std::vector<double> stack_; // operands waiting for the other while the program runs
    const double *result_ = nullptr; // the value of a compiled program without instructions
    std::vector<std::unique_ptr<LinearEvaluator>> linears_; // of the program parsed last
    const LinearEvaluator *linear_ = nullptr; // the whole program, when it is one
};
