// The licences of what the program is built from, collected when it was built.
// Fixed English texts on purpose.

import groups from "virtual:licenses";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { ScrollPageContainer } from "@/components/ScrollPageContainer";
import { commands } from "@/lib/bindings";

export function Page() {
  return (
    <ScrollPageContainer className="h-full">
      <div className="flex flex-col gap-3">
        <Card className="p-4">
          This project is built on top of many open-source projects.
          <br />
          Here are the licenses of the projects used in this project:
        </Card>
        {groups.map((group, i) => (
          <Card key={i} className="p-4 flex flex-col gap-2" data-licence={group.id}>
            <h2 className="font-bold">{group.name}</h2>
            <h3>Used by:</h3>
            <ul className="pl-4">
              {group.packages.map((p) => (
                <li key={`${p.name}@${p.version}`}>
                  <Button variant="link" className="h-auto p-0" onClick={() => void commands.utilOpenUrl({ url: p.url }).catch(() => {})}>
                    {p.name} ({p.version})
                  </Button>
                </li>
              ))}
            </ul>
            {/* Focusable, so that the keyboard scrolls the text too. */}
            <pre tabIndex={0} className="max-h-52 overflow-scroll whitespace-pre-wrap text-sm border rounded p-2">
              {group.text}
            </pre>
          </Card>
        ))}
      </div>
    </ScrollPageContainer>
  );
}
