#pragma once

#include <string>

namespace kestrova::testkit {

// The long description of `kestrova-cli shared query-task` word for word, without a final line
// break: what its capability help renders and what its --help output starts with.
inline const std::string kQueryTaskDescription =
    "命令: kestrova-cli shared query-task\n"
    "名称: 查询任务\n"
    "分组: shared\n"
    "描述: 异步任务结果查询通过task_id查询任务信息\n"
    "模式: cloud only\n"
    "单次调用覆盖:\n"
    "  - 可使用 `kestrova-cli --local {domain} {tool}`，仅强制当前命令按本地优先策略执行，不会修改全局 config.mode。\n"
    "  - 可使用 `kestrova-cli --cloud {domain} {tool}`，仅强制当前命令按云端优先策略执行，不会修改全局 config.mode。\n"
    "\n"
    "参数:\n"
    "  - --task-id [string, required] Path parameter `task_id`.\n"
    "  - --poll-interval-seconds [number, default=10] 轮询间隔秒数；仅 query-task 使用。\n"
    "  - --max-poll-attempts [integer] 最大轮询次数；0 表示不自动轮询。\n"
    "  - --poll-complete [boolean] 是否持续轮询直到任务完成。";

}  // namespace kestrova::testkit
