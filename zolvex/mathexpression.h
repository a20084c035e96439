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
    // Throws MATExceptions; on success the expression counts as parsed.
    void setExpression(const char *text);
    // 0.0 while nothing is parsed; throws MATExceptions.
    double evaluate();

    double pop() override;

    class VariableEvaluator final : public IMathExprEvaluator {
    public:
        explicit VariableEvaluator(const double *value) : value_(value) {}
        std::string_view usage() const override { return {}; }
        double evaluate(IMathExprStack &) override { return *value_; }

    private:
        const double *value_;
    };

private:
    struct Item {
        IMathExprEvaluator *evaluator; // none for a number
        double value;
        bool evaluated;
    };
    struct Variable {
        std::string name;
        std::int32_t count;
        std::unique_ptr<VariableEvaluator> evaluator;
    };
    struct Pending; // an entry of the operator stack while parsing

    void parse(const std::string &text);
    void readNumber(const std::string &text, std::size_t &pos);
    void pushVariable(std::string &identifier);
    void moveToProgram(std::vector<Pending> &stack);
    double evaluateProgram();
    double evaluateItem(std::int32_t index);
    IMathOperator *findOperator(int symbolCode) const;
    IMathFunction *findFunction(std::string_view name) const;
    const Variable *findVariable(std::string_view name) const;

    std::vector<std::unique_ptr<IMathOperator>> operators_;
    std::vector<std::unique_ptr<IMathFunction>> functions_;
    std::vector<Variable> variables_;
    std::unique_ptr<IMathOperator> negation_; // the minus that has no left operand
    std::vector<Item> program_;
    std::vector<Item> work_;
    std::int32_t stackIndex_ = -1;
    std::string text_;
    std::int32_t parsed_ = 0;
};
